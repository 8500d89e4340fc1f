#include "tokenizer/tokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "ardvex/common/platform.hpp"
#include "tokenizer/normalizers.hpp"
#include "tokenizer/pre_tokenizers.hpp"
#include "tokenizer/unicode_classes.hpp"
#include "tokenizer/wordpiece.hpp"

namespace ardvex::onnx {

namespace {

using json = nlohmann::json;

// A token of "added_tokens": found in the text as a whole before the model
// sees it. Tokens marked "normalized" are looked for in the normalised text,
// the others in the text as given.
struct AddedToken {
  std::string text;
  std::u32string match;  // what is looked for (normalised when it is)
  uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

struct Segment {
  CharRange range;
  const AddedToken* token = nullptr;  // nothing: plain text for the model
};

bool matches_at(const NormalizedText& text, CharRange within, std::size_t at, const AddedToken& token) {
  if (token.match.empty() || at + token.match.size() > within.end) return false;
  if (text.chars.compare(at, token.match.size(), token.match) != 0) return false;
  if (!token.single_word) return true;
  const std::size_t end = at + token.match.size();
  const bool word_before = at > within.begin && is_word_char(text.chars[at - 1]);
  const bool word_after = end < within.end && is_word_char(text.chars[end]);
  return !word_before && !word_after;
}

// Leftmost, then longest, added-token matches inside `within`.
std::vector<Segment> split_added(const NormalizedText& text, CharRange within,
                                 const std::vector<const AddedToken*>& tokens) {
  std::vector<Segment> segments;
  std::size_t cursor = within.begin;
  for (std::size_t at = within.begin; at < within.end && !tokens.empty();) {
    const AddedToken* hit = nullptr;
    for (const AddedToken* token : tokens) {
      if (matches_at(text, within, at, *token)) {
        hit = token;
        break;
      }
    }
    if (hit == nullptr) {
      ++at;
      continue;
    }
    std::size_t begin = at;
    std::size_t end = at + hit->match.size();
    if (hit->lstrip) {
      while (begin > cursor && is_unicode_space(text.chars[begin - 1])) --begin;
    }
    if (hit->rstrip) {
      while (end < within.end && is_unicode_space(text.chars[end])) ++end;
    }
    if (begin > cursor) segments.push_back({{cursor, begin}, nullptr});
    segments.push_back({{begin, end}, hit});
    cursor = end;
    at = end;
  }
  if (cursor < within.end) segments.push_back({{cursor, within.end}, nullptr});
  return segments;
}

}  // namespace

struct Tokenizer::Parts {
  std::vector<AddedToken> added;
  std::vector<const AddedToken*> raw_added;         // longest first
  std::vector<const AddedToken*> normalized_added;  // longest first
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::optional<WordPiece> model;

  void encode_plain(const NormalizedText& text, CharRange range, std::vector<EncodedToken>& out) const {
    const std::vector<CharRange> words =
        pre_tokenizer ? pre_tokenizer->split(text, range) : std::vector<CharRange>{range};
    std::vector<WordPieceToken> pieces;
    for (const CharRange& word : words) {
      if (!word.empty()) model->encode_word(text, word, pieces);
    }
    for (WordPieceToken& piece : pieces) {
      const ByteSpan span = text.origin_of(piece.chars);
      out.push_back({std::move(piece.text), piece.id, span.begin, span.end});
    }
  }

  void emit_added(const NormalizedText& text, const Segment& segment, std::vector<EncodedToken>& out) const {
    const ByteSpan span = text.origin_of(segment.range);
    out.push_back({segment.token->text, segment.token->id, span.begin, span.end});
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

TokenizerResult<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  // The caller names the file; the text says only what went wrong.
  if (!text) return fail(TokenizerErrc::Io, text.error().message());
  return parse(*text);
}

TokenizerResult<Tokenizer> Tokenizer::parse(std::string_view json_text) {
  const json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(TokenizerErrc::Format, "not a JSON object");
  // The parser's typed accessors throw on a member of the wrong kind; that
  // is a malformed file, reported as such.
  try {
    auto parts = std::make_unique<Parts>();
    auto normalizer = parse_normalizer(doc.contains("normalizer") ? doc.at("normalizer") : json());
    if (!normalizer) return std::unexpected(normalizer.error());
    parts->normalizer = std::move(*normalizer);
    auto pre_tokenizer =
        parse_pre_tokenizer(doc.contains("pre_tokenizer") ? doc.at("pre_tokenizer") : json());
    if (!pre_tokenizer) return std::unexpected(pre_tokenizer.error());
    parts->pre_tokenizer = std::move(*pre_tokenizer);
    if (!doc.contains("model")) return fail(TokenizerErrc::Format, "no \"model\" member");
    auto model = WordPiece::parse(doc.at("model"));
    if (!model) return std::unexpected(model.error());
    parts->model = std::move(*model);

    if (doc.contains("added_tokens") && !doc.at("added_tokens").is_null()) {
      for (const json& entry : doc.at("added_tokens")) {
        AddedToken token;
        token.text = entry.at("content").get<std::string>();
        const auto id = entry.at("id").get<uint64_t>();
        if (id > std::numeric_limits<uint32_t>::max()) {
          return fail(TokenizerErrc::Format, fmt::format("added token id {} is out of range", id));
        }
        token.id = static_cast<uint32_t>(id);
        token.single_word = entry.value("single_word", false);
        token.lstrip = entry.value("lstrip", false);
        token.rstrip = entry.value("rstrip", false);
        token.normalized = entry.value("normalized", !entry.value("special", false));
        auto chars = NormalizedText::from_utf8(token.text);
        if (!chars) return fail(TokenizerErrc::Format, "an added token is not valid UTF-8");
        if (token.normalized && parts->normalizer) parts->normalizer->apply(*chars);
        token.match = chars->chars;
        parts->added.push_back(std::move(token));
      }
    }
    for (const AddedToken& token : parts->added) {
      (token.normalized ? parts->normalized_added : parts->raw_added).push_back(&token);
    }
    const auto longest_first = [](const AddedToken* a, const AddedToken* b) {
      return a->match.size() > b->match.size();
    };
    std::stable_sort(parts->raw_added.begin(), parts->raw_added.end(), longest_first);
    std::stable_sort(parts->normalized_added.begin(), parts->normalized_added.end(), longest_first);
    return Tokenizer(std::move(parts));
  } catch (const json::exception& e) {
    return fail(TokenizerErrc::Format, e.what());
  }
}

TokenizerResult<std::vector<EncodedToken>> Tokenizer::encode(std::string_view text) const {
  auto original = NormalizedText::from_utf8(text);
  if (!original) return fail(TokenizerErrc::Input, "the text is not valid UTF-8");
  std::vector<EncodedToken> out;
  for (const Segment& segment : split_added(*original, original->whole(), parts_->raw_added)) {
    if (segment.token != nullptr) {
      parts_->emit_added(*original, segment, out);
      continue;
    }
    NormalizedText normal = original->slice(segment.range);
    if (parts_->normalizer) parts_->normalizer->apply(normal);
    for (const Segment& inner : split_added(normal, normal.whole(), parts_->normalized_added)) {
      if (inner.token != nullptr) {
        parts_->emit_added(normal, inner, out);
      } else {
        parts_->encode_plain(normal, inner.range, out);
      }
    }
  }
  return out;
}

}  // namespace ardvex::onnx
