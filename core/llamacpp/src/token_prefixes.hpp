// For each token of a vocabulary, its nearest prefix token: the longest other
// token whose text (as llama.cpp's grammar reads it) is a proper prefix of its
// own and ends on a whole, well-formed UTF-8 character. The tokens are grouped
// in levels by how many such ancestors they have, so a walk level by level
// meets every prefix before the tokens that extend it.
//
// A grammar made of characters only (no token references) takes a token only
// by taking its text character by character, so it cannot take a token whose
// prefix token it refuses.
// End-of-generation tokens, which a grammar takes by its state rather than
// their text, have no prefix token and are no one's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llama.h"

namespace ardvex::llamacpp {

class TokenPrefixes {
 public:
  // Reads every token's text once; the vocabulary may go away afterwards.
  explicit TokenPrefixes(const llama_vocab* vocab);

  int32_t size() const { return static_cast<int32_t>(prefix_.size()); }
  // The nearest prefix token, or -1.
  llama_token prefix(llama_token token) const { return prefix_[static_cast<size_t>(token)]; }
  size_t levels() const { return level_start_.size() - 1; }
  // The tokens with `level` ancestors, in token order.
  std::span<const llama_token> level(size_t level) const;
  // The token's text as the grammar reads it (control tokens as their text).
  std::string_view piece(llama_token token) const;
  bool ends_generation(llama_token token) const { return eog_[static_cast<size_t>(token)] != 0; }

 private:
  std::string pieces_;                // every token's text, back to back
  std::vector<uint32_t> piece_start_;  // size() + 1 offsets into pieces_
  std::vector<llama_token> prefix_;
  std::vector<uint8_t> eog_;
  std::vector<llama_token> by_level_;
  std::vector<size_t> level_start_;  // levels() + 1 offsets into by_level_
};

// Whether `bytes`, decoded from a state between characters, are whole
// characters that llama.cpp's grammar decodes without fault: no stray or
// missing continuation byte and no overlong form.
bool whole_utf8_characters(std::string_view bytes);

}  // namespace ardvex::llamacpp
