#include "tokenizer/normalizers.hpp"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "tokenizer/unicode_classes.hpp"

namespace ardvex::onnx {

namespace {

using json = nlohmann::json;

// Every character replaced by what `f` makes of it; the produced characters
// share the origin of the one they replace.
template <class F>
void map_chars(NormalizedText& text, F&& f) {
  NormalizedText out;
  out.chars.reserve(text.chars.size());
  out.origin.reserve(text.origin.size());
  for (std::size_t i = 0; i < text.chars.size(); ++i) {
    for (char32_t c : f(text.chars[i])) {
      out.chars.push_back(c);
      out.origin.push_back(text.origin[i]);
    }
  }
  text = std::move(out);
}

std::u32string keep(char32_t c) {
  return std::u32string(1, c);
}

enum class NormalForm { Nfc, Nfd, Nfkc, Nfkd };

const icu::Normalizer2* normalizer_for(NormalForm form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (form) {
    case NormalForm::Nfc:
      n = icu::Normalizer2::getNFCInstance(status);
      break;
    case NormalForm::Nfd:
      n = icu::Normalizer2::getNFDInstance(status);
      break;
    case NormalForm::Nfkc:
      n = icu::Normalizer2::getNFKCInstance(status);
      break;
    case NormalForm::Nfkd:
      n = icu::Normalizer2::getNFKDInstance(status);
      break;
  }
  return U_SUCCESS(status) ? n : nullptr;
}

// Normalises segment by segment (a segment starts at a character with a
// normalisation boundary before it). An unchanged segment keeps its
// per-character origins; a changed one gives all its output the origin of
// the whole segment, which is as precise as composition allows.
void apply_normal_form(NormalizedText& text, NormalForm form) {
  const icu::Normalizer2* n = normalizer_for(form);
  if (n == nullptr) return;
  NormalizedText out;
  out.chars.reserve(text.chars.size());
  out.origin.reserve(text.origin.size());
  std::size_t begin = 0;
  while (begin < text.chars.size()) {
    std::size_t end = begin + 1;
    while (end < text.chars.size() && !n->hasBoundaryBefore(static_cast<UChar32>(text.chars[end]))) ++end;
    icu::UnicodeString segment;
    for (std::size_t i = begin; i < end; ++i) segment.append(static_cast<UChar32>(text.chars[i]));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normal = n->normalize(segment, status);
    std::u32string produced;
    if (U_SUCCESS(status)) {
      for (int32_t i = 0; i < normal.length();) {
        const UChar32 c = normal.char32At(i);
        produced.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
      }
    }
    if (U_FAILURE(status) || produced == text.chars.substr(begin, end - begin)) {
      for (std::size_t i = begin; i < end; ++i) {
        out.chars.push_back(text.chars[i]);
        out.origin.push_back(text.origin[i]);
      }
    } else {
      const ByteSpan whole = text.origin_of({begin, end});
      for (char32_t c : produced) {
        out.chars.push_back(c);
        out.origin.push_back(whole);
      }
    }
    begin = end;
  }
  text = std::move(out);
}

class NormalFormNormalizer final : public Normalizer {
 public:
  explicit NormalFormNormalizer(NormalForm form) : form_(form) {}
  void apply(NormalizedText& text) const override { apply_normal_form(text, form_); }

 private:
  NormalForm form_;
};

class LowercaseNormalizer final : public Normalizer {
 public:
  void apply(NormalizedText& text) const override { map_chars(text, lower_case); }
};

class StripAccentsNormalizer final : public Normalizer {
 public:
  void apply(NormalizedText& text) const override {
    map_chars(text, [](char32_t c) { return is_mark(c) ? std::u32string() : keep(c); });
  }
};

class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool chinese_chars, bool strip_accents, bool lowercase)
      : clean_text_(clean_text),
        chinese_chars_(chinese_chars),
        strip_accents_(strip_accents),
        lowercase_(lowercase) {}

  void apply(NormalizedText& text) const override {
    if (clean_text_) {
      map_chars(text, [](char32_t c) {
        if (c == U'\t' || c == U'\n' || c == U'\r') return std::u32string(1, U' ');
        if (c == 0 || c == 0xFFFD || is_other_category(c)) return std::u32string();
        return is_unicode_space(c) ? std::u32string(1, U' ') : keep(c);
      });
    }
    if (chinese_chars_) {
      map_chars(text, [](char32_t c) {
        return is_cjk_ideograph(c) ? std::u32string{U' ', c, U' '} : keep(c);
      });
    }
    if (strip_accents_) {
      apply_normal_form(text, NormalForm::Nfd);
      StripAccentsNormalizer().apply(text);
    }
    if (lowercase_) LowercaseNormalizer().apply(text);
  }

 private:
  bool clean_text_;
  bool chinese_chars_;
  bool strip_accents_;
  bool lowercase_;
};

class StripNormalizer final : public Normalizer {
 public:
  StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
  void apply(NormalizedText& text) const override {
    std::size_t begin = 0;
    std::size_t end = text.chars.size();
    if (left_) {
      while (begin < end && is_unicode_space(text.chars[begin])) ++begin;
    }
    if (right_) {
      while (end > begin && is_unicode_space(text.chars[end - 1])) --end;
    }
    text = text.slice({begin, end});
  }

 private:
  bool left_;
  bool right_;
};

// Replaces every match of a pattern (a literal, or a regular expression) by
// a fixed content; the content takes the origin of the text it replaces.
class ReplaceNormalizer final : public Normalizer {
 public:
  ReplaceNormalizer(std::optional<OnigRegex> regex, std::string literal, std::u32string content)
      : regex_(std::move(regex)), literal_(std::move(literal)), content_(std::move(content)) {}

  void apply(NormalizedText& text) const override {
    std::vector<std::size_t> starts;
    const std::string utf8 = text.utf8(text.whole(), &starts);
    std::vector<CharRange> matches;
    if (regex_) {
      for (const RegexMatch& m : regex_->find_all(utf8)) {
        const CharRange r{char_at_byte(starts, m.groups[0]->begin), char_at_byte(starts, m.groups[0]->end)};
        if (!r.empty()) matches.push_back(r);
      }
    } else if (!literal_.empty()) {
      for (std::size_t at = utf8.find(literal_); at != std::string::npos;
           at = utf8.find(literal_, at + literal_.size())) {
        matches.push_back({char_at_byte(starts, at), char_at_byte(starts, at + literal_.size())});
      }
    }
    if (matches.empty()) return;
    NormalizedText out;
    std::size_t copied = 0;
    for (const CharRange& m : matches) {
      for (std::size_t i = copied; i < m.begin; ++i) {
        out.chars.push_back(text.chars[i]);
        out.origin.push_back(text.origin[i]);
      }
      const ByteSpan from = text.origin_of(m);
      for (char32_t c : content_) {
        out.chars.push_back(c);
        out.origin.push_back(from);
      }
      copied = m.end;
    }
    for (std::size_t i = copied; i < text.chars.size(); ++i) {
      out.chars.push_back(text.chars[i]);
      out.origin.push_back(text.origin[i]);
    }
    text = std::move(out);
  }

 private:
  std::optional<OnigRegex> regex_;
  std::string literal_;
  std::u32string content_;
};

class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  void apply(NormalizedText& text) const override {
    for (const auto& step : steps_) step->apply(text);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

std::u32string to_u32(const std::string& s) {
  auto text = NormalizedText::from_utf8(s);
  return text ? text->chars : std::u32string();
}

TokenizerResult<std::unique_ptr<Normalizer>> parse_replace(const json& spec) {
  const json& pattern = spec.at("pattern");
  const std::string content = spec.at("content").get<std::string>();
  if (pattern.contains("Regex")) {
    auto regex = OnigRegex::compile(pattern.at("Regex").get<std::string>());
    if (!regex) return fail(TokenizerErrc::Format, "Replace normalizer: " + regex.error().context);
    return std::make_unique<ReplaceNormalizer>(std::move(*regex), std::string(), to_u32(content));
  }
  return std::make_unique<ReplaceNormalizer>(std::nullopt, pattern.at("String").get<std::string>(),
                                             to_u32(content));
}

}  // namespace

TokenizerResult<std::unique_ptr<Normalizer>> parse_normalizer(const json& spec) {
  if (spec.is_null()) return nullptr;
  const std::string type = spec.at("type").get<std::string>();
  if (type == "BertNormalizer") {
    const bool lowercase = spec.value("lowercase", true);
    const json& strip = spec.contains("strip_accents") ? spec.at("strip_accents") : json();
    // Accents follow case folding unless the file says otherwise.
    const bool strip_accents = strip.is_null() ? lowercase : strip.get<bool>();
    return std::make_unique<BertNormalizer>(
        spec.value("clean_text", true), spec.value("handle_chinese_chars", true), strip_accents, lowercase);
  }
  if (type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (type == "StripAccents") return std::make_unique<StripAccentsNormalizer>();
  if (type == "NFC") return std::make_unique<NormalFormNormalizer>(NormalForm::Nfc);
  if (type == "NFD") return std::make_unique<NormalFormNormalizer>(NormalForm::Nfd);
  if (type == "NFKC") return std::make_unique<NormalFormNormalizer>(NormalForm::Nfkc);
  if (type == "NFKD") return std::make_unique<NormalFormNormalizer>(NormalForm::Nfkd);
  if (type == "Strip") {
    return std::make_unique<StripNormalizer>(spec.value("strip_left", true), spec.value("strip_right", true));
  }
  if (type == "Replace") return parse_replace(spec);
  if (type == "Sequence") {
    std::vector<std::unique_ptr<Normalizer>> steps;
    for (const json& step : spec.at("normalizers")) {
      auto parsed = parse_normalizer(step);
      if (!parsed) return std::unexpected(parsed.error());
      if (*parsed) steps.push_back(std::move(*parsed));
    }
    return std::make_unique<SequenceNormalizer>(std::move(steps));
  }
  return fail(TokenizerErrc::Unsupported, fmt::format("unsupported normalizer \"{}\"", type));
}

}  // namespace ardvex::onnx
