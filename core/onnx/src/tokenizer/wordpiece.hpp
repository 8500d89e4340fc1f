// The word-piece model: each word is cut greedily into the longest pieces
// found in the vocabulary, continuation pieces carrying a prefix ("##"); a
// word that cannot be cut completely, or that is too long, becomes the one
// unknown token.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "tokenizer/normalized_text.hpp"
#include "tokenizer/tokenizer_error.hpp"

namespace ardvex::onnx {

struct WordPieceToken {
  std::string text;
  uint32_t id = 0;
  CharRange chars;
};

class WordPiece {
 public:
  static TokenizerResult<WordPiece> parse(const nlohmann::json& model);

  void encode_word(const NormalizedText& text, CharRange word, std::vector<WordPieceToken>& out) const;

 private:
  std::unordered_map<std::string, uint32_t> vocab_;
  std::string unknown_;
  uint32_t unknown_id_ = 0;
  std::string prefix_ = "##";
  std::size_t max_word_chars_ = 100;
};

}  // namespace ardvex::onnx
