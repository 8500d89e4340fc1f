#include "tokenizer/pre_tokenizers.hpp"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tokenizer/unicode_classes.hpp"

namespace ardvex::onnx {

namespace {

using json = nlohmann::json;

struct Part {
  CharRange range;
  bool is_match = false;
};

std::vector<CharRange> char_matches(const NormalizedText& text, CharRange piece,
                                    const std::function<bool(char32_t)>& pred) {
  std::vector<CharRange> matches;
  for (std::size_t i = piece.begin; i < piece.end; ++i) {
    if (pred(text.chars[i])) matches.push_back({i, i + 1});
  }
  return matches;
}

std::vector<CharRange> regex_matches(const OnigRegex& regex, const NormalizedText& text, CharRange piece) {
  std::vector<std::size_t> starts;
  const std::string utf8 = text.utf8(piece, &starts);
  std::vector<CharRange> matches;
  for (const RegexMatch& m : regex.find_all(utf8)) {
    const CharRange r{piece.begin + char_at_byte(starts, m.groups[0]->begin),
                      piece.begin + char_at_byte(starts, m.groups[0]->end)};
    if (!r.empty()) matches.push_back(r);
  }
  return matches;
}

std::vector<CharRange> literal_matches(const std::string& literal, const NormalizedText& text,
                                       CharRange piece) {
  std::vector<CharRange> matches;
  if (literal.empty()) return matches;
  std::vector<std::size_t> starts;
  const std::string utf8 = text.utf8(piece, &starts);
  for (std::size_t at = utf8.find(literal); at != std::string::npos;
       at = utf8.find(literal, at + literal.size())) {
    matches.push_back(
        {piece.begin + char_at_byte(starts, at), piece.begin + char_at_byte(starts, at + literal.size())});
  }
  return matches;
}

class CharSplit final : public PreTokenizer {
 public:
  CharSplit(std::function<bool(char32_t)> pred, SplitBehavior behavior)
      : pred_(std::move(pred)), behavior_(behavior) {}
  std::vector<CharRange> split(const NormalizedText& text, CharRange piece) const override {
    return split_at(piece, char_matches(text, piece, pred_), behavior_);
  }

 private:
  std::function<bool(char32_t)> pred_;
  SplitBehavior behavior_;
};

class PatternSplit final : public PreTokenizer {
 public:
  PatternSplit(std::optional<OnigRegex> regex, std::string literal, SplitBehavior behavior, bool invert)
      : regex_(std::move(regex)), literal_(std::move(literal)), behavior_(behavior), invert_(invert) {}
  std::vector<CharRange> split(const NormalizedText& text, CharRange piece) const override {
    const auto matches =
        regex_ ? regex_matches(*regex_, text, piece) : literal_matches(literal_, text, piece);
    return split_at(piece, matches, behavior_, invert_);
  }

 private:
  std::optional<OnigRegex> regex_;
  std::string literal_;
  SplitBehavior behavior_;
  bool invert_;
};

class SequenceSplit final : public PreTokenizer {
 public:
  explicit SequenceSplit(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  std::vector<CharRange> split(const NormalizedText& text, CharRange piece) const override {
    std::vector<CharRange> pieces{piece};
    for (const auto& step : steps_) {
      std::vector<CharRange> next;
      for (const CharRange& p : pieces) {
        for (const CharRange& word : step->split(text, p)) next.push_back(word);
      }
      pieces = std::move(next);
    }
    return pieces;
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

TokenizerResult<SplitBehavior> parse_behavior(const json& spec, SplitBehavior fallback) {
  if (!spec.contains("behavior")) return fallback;
  const std::string name = spec.at("behavior").get<std::string>();
  if (name == "Removed") return SplitBehavior::Removed;
  if (name == "Isolated") return SplitBehavior::Isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (name == "Contiguous") return SplitBehavior::Contiguous;
  return fail(TokenizerErrc::Unsupported, fmt::format("unsupported split behavior \"{}\"", name));
}

std::unique_ptr<PreTokenizer> bert_pre_tokenizer() {
  std::vector<std::unique_ptr<PreTokenizer>> steps;
  steps.push_back(std::make_unique<CharSplit>(is_unicode_space, SplitBehavior::Removed));
  steps.push_back(std::make_unique<CharSplit>(is_bert_punctuation, SplitBehavior::Isolated));
  return std::make_unique<SequenceSplit>(std::move(steps));
}

TokenizerResult<std::unique_ptr<PreTokenizer>> pattern_split(const json& pattern, SplitBehavior behavior,
                                                             bool invert) {
  if (pattern.contains("Regex")) {
    auto regex = OnigRegex::compile(pattern.at("Regex").get<std::string>());
    if (!regex) return fail(TokenizerErrc::Format, "Split pre-tokenizer: " + regex.error().context);
    return std::make_unique<PatternSplit>(std::move(*regex), std::string(), behavior, invert);
  }
  return std::make_unique<PatternSplit>(std::nullopt, pattern.at("String").get<std::string>(), behavior,
                                        invert);
}

}  // namespace

std::vector<CharRange> split_at(CharRange piece, const std::vector<CharRange>& matches,
                                SplitBehavior behavior, bool invert) {
  std::vector<Part> parts;
  std::size_t cursor = piece.begin;
  for (const CharRange& m : matches) {
    if (m.begin > cursor) parts.push_back({{cursor, m.begin}, invert});
    parts.push_back({m, !invert});
    cursor = m.end;
  }
  if (cursor < piece.end) parts.push_back({{cursor, piece.end}, invert});

  std::vector<Part> merged;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const Part& p : parts) {
        if (!p.is_match) merged.push_back(p);
      }
      break;
    case SplitBehavior::Isolated:
      merged = parts;
      break;
    case SplitBehavior::MergedWithPrevious: {
      bool previous_match = false;
      for (const Part& p : parts) {
        if (p.is_match && !previous_match && !merged.empty()) {
          merged.back().range.end = p.range.end;
        } else {
          merged.push_back(p);
        }
        previous_match = p.is_match;
      }
      break;
    }
    case SplitBehavior::MergedWithNext: {
      bool previous_match = false;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->is_match && !previous_match && !merged.empty()) {
          merged.back().range.begin = it->range.begin;
        } else {
          merged.push_back(*it);
        }
        previous_match = it->is_match;
      }
      std::reverse(merged.begin(), merged.end());
      break;
    }
    case SplitBehavior::Contiguous:
      for (const Part& p : parts) {
        if (p.is_match && !merged.empty() && merged.back().is_match) {
          merged.back().range.end = p.range.end;
        } else {
          merged.push_back(p);
        }
      }
      break;
  }
  std::vector<CharRange> words;
  for (const Part& p : merged) {
    if (!p.range.empty()) words.push_back(p.range);
  }
  return words;
}

TokenizerResult<std::unique_ptr<PreTokenizer>> parse_pre_tokenizer(const json& spec) {
  if (spec.is_null()) return nullptr;
  const std::string type = spec.at("type").get<std::string>();
  if (type == "BertPreTokenizer") return bert_pre_tokenizer();
  if (type == "WhitespaceSplit") return std::make_unique<CharSplit>(is_unicode_space, SplitBehavior::Removed);
  if (type == "Whitespace") {
    auto words = OnigRegex::compile("\\w+|[^\\w\\s]+");
    if (!words) return fail(TokenizerErrc::Format, words.error().context);
    return std::make_unique<PatternSplit>(std::move(*words), std::string(), SplitBehavior::Removed, true);
  }
  if (type == "Punctuation") {
    auto behavior = parse_behavior(spec, SplitBehavior::Isolated);
    if (!behavior) return std::unexpected(behavior.error());
    return std::make_unique<CharSplit>(is_bert_punctuation, *behavior);
  }
  if (type == "Digits") {
    const bool individual = spec.value("individual_digits", false);
    return std::make_unique<CharSplit>(is_numeric,
                                       individual ? SplitBehavior::Isolated : SplitBehavior::Contiguous);
  }
  if (type == "Split") {
    auto behavior = parse_behavior(spec, SplitBehavior::Removed);
    if (!behavior) return std::unexpected(behavior.error());
    return pattern_split(spec.at("pattern"), *behavior, spec.value("invert", false));
  }
  if (type == "Sequence") {
    std::vector<std::unique_ptr<PreTokenizer>> steps;
    for (const json& step : spec.at("pretokenizers")) {
      auto parsed = parse_pre_tokenizer(step);
      if (!parsed) return std::unexpected(parsed.error());
      if (*parsed) steps.push_back(std::move(*parsed));
    }
    return std::make_unique<SequenceSplit>(std::move(steps));
  }
  return fail(TokenizerErrc::Unsupported, fmt::format("unsupported pre_tokenizer \"{}\"", type));
}

}  // namespace ardvex::onnx
