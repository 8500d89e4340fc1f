// For each token of a vocabulary, its nearest prefix token: the longest other
// token whose text (as llama.cpp's grammar reads it) is a proper prefix of its
// own. The tokens are grouped in levels by how many such ancestors they have,
// so a walk level by level meets every prefix before the tokens that extend
// it. Two kinds of prefix are kept: one that ends on a whole, well-formed
// UTF-8 character, and one that may also end inside the well-formed
// character the longer token completes.
//
// A grammar made of characters only (no token references) takes a token only
// by taking its text character by character, so it cannot take a token whose
// whole-character prefix token it refuses. It judges a text that ends inside
// a character by whether some character it could become fits: where its
// classes exclude only ASCII, refusing that text refuses every completion.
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

enum class PrefixKind { whole_characters, within_character };

class TokenPrefixes {
 public:
  // Reads every token's text once; the vocabulary may go away afterwards.
  explicit TokenPrefixes(const llama_vocab* vocab);

  int32_t size() const { return static_cast<int32_t>(piece_start_.size()) - 1; }
  // The nearest prefix token, or -1.
  llama_token prefix(llama_token token, PrefixKind kind) const {
    return forest(kind).prefix[static_cast<size_t>(token)];
  }
  size_t levels(PrefixKind kind) const { return forest(kind).level_start.size() - 1; }
  // The tokens with `level` ancestors, in token order.
  std::span<const llama_token> level(size_t level, PrefixKind kind) const;
  // The token's text as the grammar reads it (control tokens as their text).
  std::string_view piece(llama_token token) const;

 private:
  struct Forest {
    std::vector<llama_token> prefix;
    std::vector<llama_token> by_level;
    std::vector<size_t> level_start;  // levels + 1 offsets into by_level
  };
  const Forest& forest(PrefixKind kind) const {
    return kind == PrefixKind::whole_characters ? whole_ : within_;
  }
  void settle_levels(Forest& forest) const;

  std::string pieces_;                 // every token's text, back to back
  std::vector<uint32_t> piece_start_;  // size() + 1 offsets into pieces_
  Forest whole_;
  Forest within_;
};

// Bytes [0, n) of `bytes` where n is where the well-formed UTF-8 characters
// that begin `bytes` end, or where a character is cut off by the end of the
// text (`cut` then tells how many bytes of it are there); 0 bytes are not
// characters here, as the grammar stops reading at one.
struct Utf8Run {
  size_t whole = 0;  // bytes of whole characters
  size_t cut = 0;    // then bytes of a well-formed start of one, up to the end
};
Utf8Run utf8_run(std::string_view bytes);

}  // namespace ardvex::llamacpp
