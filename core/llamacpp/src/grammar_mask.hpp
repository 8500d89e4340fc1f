// Which tokens a llama.cpp grammar allows next, with the grammar's own
// verdicts, but without asking it about every token of the vocabulary where
// the answer is sure anyway: a grammar without token references is asked
// about a token only when it allows the token's prefix token
// (TokenPrefixes); the rest extend a refused text and are refused. A prefix
// that ends inside a character stands only where the grammar's classes
// exclude nothing beyond ASCII. In the middle of a character the same holds:
// a token with a prefix token starts a character, which the grammar refuses
// there, as it refuses the prefix. With token references in the grammar
// every token is asked about.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llama.h"
#include "token_prefixes.hpp"

namespace ardvex::llamacpp {

struct GrammarTraits {
  // It refers to tokens (`<…>`, `!<…>`).
  bool names_tokens = false;
  // A class `[^…]` excludes a character beyond ASCII.
  bool excludes_beyond_ascii = false;
};
// What a GBNF text holds outside its quoted literals and comments.
GrammarTraits grammar_traits(std::string_view gbnf);

class GrammarMask {
 public:
  // `grammar` is llama.cpp's grammar sampler for `gbnf`; without `prefixes`
  // every check asks about every token. Both must outlive the mask.
  GrammarMask(llama_sampler* grammar, std::string_view gbnf, const TokenPrefixes* prefixes);

  // Sets the logit of every entry of `all` the grammar refuses to -inf;
  // `all` is the whole vocabulary in token order (entry i is token i).
  void refuse(llama_token_data_array& all);
  // The same for a list of any tokens.
  void refuse_among(llama_token_data_array& few);
  // 1 for each token of the vocabulary the grammar allows, 0 for the rest;
  // null where the prefix tokens cannot tell (then refuse() asks about all).
  // Valid until the next call.
  const std::vector<uint8_t>* allowed_tokens();

  // Tokens the grammar was asked about so far.
  uint64_t tokens_asked() const { return asked_; }

 private:
  llama_sampler* grammar_;
  const TokenPrefixes* prefixes_;  // null where every token is asked about
  PrefixKind kind_;
  std::vector<uint8_t> allowed_;
  std::vector<llama_token_data> batch_;
  uint64_t asked_ = 0;
};

}  // namespace ardvex::llamacpp
