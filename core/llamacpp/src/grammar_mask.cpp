#include "grammar_mask.hpp"

#include <cmath>
#include <limits>

namespace ardvex::llamacpp {

namespace {

uint32_t hex_value(std::string_view digits) {
  uint32_t v = 0;
  for (const char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
  }
  return v;
}

}  // namespace

GrammarTraits grammar_traits(std::string_view gbnf) {
  GrammarTraits traits;
  size_t i = 0;
  for (; i < gbnf.size(); ++i) {
    switch (gbnf[i]) {
      case '"':
        for (++i; i < gbnf.size() && gbnf[i] != '"'; ++i) {
          if (gbnf[i] == '\\') ++i;
        }
        break;
      case '[': {
        const bool negated = i + 1 < gbnf.size() && gbnf[i + 1] == '^';
        for (++i; i < gbnf.size() && gbnf[i] != ']'; ++i) {
          uint32_t member = static_cast<uint8_t>(gbnf[i]);
          if (gbnf[i] == '\\' && i + 1 < gbnf.size()) {
            const char kind = gbnf[++i];
            const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
            member = digits ? hex_value(gbnf.substr(i + 1, digits)) : 0;
            i += digits;
          }
          if (negated && member >= 0x80) traits.excludes_beyond_ascii = true;
        }
        break;
      }
      case '#':
        while (i < gbnf.size() && gbnf[i] != '\n' && gbnf[i] != '\r') ++i;
        break;
      case '<': traits.names_tokens = true; break;
      default: break;
    }
  }
  return traits;
}

GrammarMask::GrammarMask(llama_sampler* grammar, std::string_view gbnf, const TokenPrefixes* prefixes)
    : grammar_(grammar), prefixes_(prefixes), kind_(PrefixKind::within_character) {
  const GrammarTraits traits = grammar_traits(gbnf);
  if (traits.names_tokens) prefixes_ = nullptr;
  if (traits.excludes_beyond_ascii) kind_ = PrefixKind::whole_characters;
}

void GrammarMask::refuse_among(llama_token_data_array& few) {
  asked_ += few.size;
  llama_sampler_apply(grammar_, &few);
}

const std::vector<uint8_t>* GrammarMask::allowed_tokens() {
  if (prefixes_ == nullptr) return nullptr;
  allowed_.assign(static_cast<size_t>(prefixes_->size()), 0);
  for (size_t level = 0; level < prefixes_->levels(kind_); ++level) {
    batch_.clear();
    for (const llama_token t : prefixes_->level(level, kind_)) {
      const llama_token p = prefixes_->prefix(t, kind_);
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
  return &allowed_;
}

void GrammarMask::refuse(llama_token_data_array& all) {
  const std::vector<uint8_t>* allowed =
      prefixes_ != nullptr && static_cast<int32_t>(all.size) == prefixes_->size() ? allowed_tokens() : nullptr;
  if (allowed == nullptr) {
    refuse_among(all);
    return;
  }
  for (size_t i = 0; i < all.size; ++i) {
    if (!(*allowed)[static_cast<size_t>(all.data[i].id)]) all.data[i].logit = -std::numeric_limits<float>::infinity();
  }
}

}  // namespace ardvex::llamacpp
