#include "grammar_mask.hpp"

#include <cmath>
#include <limits>

namespace ardvex::llamacpp {

bool grammar_names_tokens(std::string_view gbnf) {
  size_t i = 0;
  // Skips a literal or a class that opened at i, escapes included.
  const auto skip_until = [&](char close) {
    for (++i; i < gbnf.size() && gbnf[i] != close; ++i) {
      if (gbnf[i] == '\\') ++i;
    }
  };
  for (; i < gbnf.size(); ++i) {
    switch (gbnf[i]) {
      case '"': skip_until('"'); break;
      case '[': skip_until(']'); break;
      case '#':
        while (i < gbnf.size() && gbnf[i] != '\n' && gbnf[i] != '\r') ++i;
        break;
      case '<': return true;
      default: break;
    }
  }
  return false;
}

GrammarMask::GrammarMask(llama_sampler* grammar, std::string_view gbnf, const TokenPrefixes* prefixes)
    : grammar_(grammar), prefixes_(prefixes), names_tokens_(grammar_names_tokens(gbnf)) {}

bool GrammarMask::by_prefixes() const { return prefixes_ != nullptr && !names_tokens_; }

void GrammarMask::refuse_among(llama_token_data_array& few) {
  asked_ += few.size;
  llama_sampler_apply(grammar_, &few);
}

void GrammarMask::refuse(llama_token_data_array& all) {
  if (!by_prefixes() || static_cast<int32_t>(all.size) != prefixes_->size()) {
    refuse_among(all);
    return;
  }
  allowed_.assign(all.size, 0);
  for (size_t level = 0; level < prefixes_->levels(); ++level) {
    batch_.clear();
    for (const llama_token t : prefixes_->level(level)) {
      const llama_token p = prefixes_->prefix(t);
      if (p < 0 || allowed_[static_cast<size_t>(p)]) batch_.push_back({t, 0.0f, 0.0f});
    }
    // The next level's tokens all extend tokens of this one.
    if (batch_.empty()) break;
    llama_token_data_array asked{batch_.data(), batch_.size(), -1, false};
    refuse_among(asked);
    for (const llama_token_data& d : batch_) {
      if (std::isfinite(d.logit)) allowed_[static_cast<size_t>(d.id)] = 1;
    }
  }
  for (size_t i = 0; i < all.size; ++i) {
    if (!allowed_[static_cast<size_t>(all.data[i].id)]) all.data[i].logit = -std::numeric_limits<float>::infinity();
  }
}

}  // namespace ardvex::llamacpp
