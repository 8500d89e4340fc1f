#include "tokenizer/wordpiece.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace ardvex::onnx {

TokenizerResult<WordPiece> WordPiece::parse(const nlohmann::json& model) {
  const std::string type = model.value("type", std::string("WordPiece"));
  if (type != "WordPiece") {
    return fail(TokenizerErrc::Unsupported, fmt::format("unsupported model \"{}\" (word-piece only)", type));
  }
  WordPiece wp;
  for (const auto& [piece, id] : model.at("vocab").items()) {
    const auto value = id.get<uint64_t>();
    if (value > std::numeric_limits<uint32_t>::max()) {
      return fail(TokenizerErrc::Format,
                  fmt::format("vocabulary id {} of \"{}\" is out of range", value, piece));
    }
    wp.vocab_.emplace(piece, static_cast<uint32_t>(value));
  }
  wp.unknown_ = model.value("unk_token", std::string("[UNK]"));
  const auto unknown = wp.vocab_.find(wp.unknown_);
  if (unknown == wp.vocab_.end()) {
    return fail(TokenizerErrc::Format,
                fmt::format("the unknown token \"{}\" is not in the vocabulary", wp.unknown_));
  }
  wp.unknown_id_ = unknown->second;
  wp.prefix_ = model.value("continuing_subword_prefix", std::string("##"));
  wp.max_word_chars_ = model.value("max_input_chars_per_word", std::size_t{100});
  return wp;
}

void WordPiece::encode_word(const NormalizedText& text, CharRange word,
                            std::vector<WordPieceToken>& out) const {
  if (word.size() > max_word_chars_) {
    out.push_back({unknown_, unknown_id_, word});
    return;
  }
  std::vector<std::size_t> starts;
  const std::string utf8 = text.utf8(word, &starts);
  const std::size_t first = out.size();
  std::string candidate;
  for (std::size_t begin = 0; begin < word.size();) {
    bool found = false;
    for (std::size_t end = word.size(); end > begin; --end) {
      candidate.clear();
      if (begin > 0) candidate = prefix_;
      candidate.append(utf8, starts[begin], starts[end] - starts[begin]);
      const auto it = vocab_.find(candidate);
      if (it == vocab_.end()) continue;
      out.push_back({candidate, it->second, {word.begin + begin, word.begin + end}});
      begin = end;
      found = true;
      break;
    }
    if (!found) {
      out.resize(first);
      out.push_back({unknown_, unknown_id_, word});
      return;
    }
  }
}

}  // namespace ardvex::onnx
