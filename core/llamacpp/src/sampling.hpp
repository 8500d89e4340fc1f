// Sampler chains for text generation and the streaming UTF-8 decoder that
// turns token bytes into text across token boundaries.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "grammar_mask.hpp"
#include "llama.h"
#include "nucleus.hpp"
#include "token_prefixes.hpp"

namespace ardvex::llamacpp {

struct SamplerFree {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// The repetition penalty, the logit bias and the presence and frequency
// penalties (each when asked for), then top-k (when above 0), top-p, min-p
// (when above 0), temperature and a seeded distribution when the temperature
// is above 0;
// otherwise greedy after them. Generation samples with TokenSampler; this
// chain is what it must agree with.
SamplerPtr build_sampler_chain(const GenerationParams& params, int32_t n_vocab, uint32_t seed);

// Why the logit bias cannot be used with a vocabulary of `n_vocab` tokens.
std::optional<std::string> logit_bias_refusal(const GenerationParams& params, int32_t n_vocab);

// The tokens of the last `size` picks and how often each occurs there, as
// llama.cpp's penalty sampler counts them.
class TokenWindow {
 public:
  explicit TokenWindow(int32_t size = 0);
  bool active() const { return size_ > 0; }
  void push(llama_token token);
  // Each token of the window once, with its count.
  const std::vector<std::pair<llama_token, int>>& counts() const { return counts_; }

 private:
  void bump(llama_token token, int by);
  int32_t size_;
  std::vector<llama_token> ring_;  // oldest at `start_` once full
  size_t start_ = 0;
  std::vector<std::pair<llama_token, int>> counts_;
};

// Picks each next token exactly as a chain from build_sampler_chain with the
// same settings and seed would, without its per-token passes over the whole
// vocabulary where they can be avoided: the penalties and the bias change
// only the tokens they name, in place, and are put back after the pick;
// greedy decoding takes the arg-max where the logits lie; top-p without
// top-k or min-p goes through NucleusSampler, whose cost stays linear in the
// vocabulary whatever the nucleus holds.
class TokenSampler {
 public:
  TokenSampler(const GenerationParams& params, int32_t n_vocab, uint32_t seed);

  // Keeps every later pick within `grammar` (GBNF, start rule "root"); the
  // error says the grammar does not parse. With the vocabulary's `prefixes`
  // (which must outlive the sampler) a refused pick asks the grammar about
  // far fewer tokens; the picks are the same.
  std::expected<void, std::string> constrain(const llama_vocab* vocab, const std::string& grammar,
                                             const TokenPrefixes* prefixes = nullptr);
  // Tokens the grammar was asked about so far.
  uint64_t grammar_checks() const { return mask_ ? mask_->tokens_asked() : 0; }

  // The token for output `idx` of the context's last decode.
  llama_token sample(llama_context* ctx, int32_t idx = -1);
  // The same on a vocabulary's worth of logits; they are left as they were.
  // Long lists are shared out over up to `threads` threads.
  llama_token sample(float* logits, int threads = 1);

 private:
  void accept(llama_token token);
  float penalised(float logit) const;
  // Applies the penalties and the bias to the tokens they name, keeping the
  // old values in `saved_` for restore().
  void adjust(float* logits);
  void restore(float* logits) const;
  // The pick on adjusted logits, without the grammar.
  llama_token pick(const float* logits);
  // The pick on a candidate list in token order (top-k, or after the grammar).
  llama_token pick_among(llama_token_data_array& cur);
  // The pick among the tokens the grammar allows.
  llama_token pick_allowed(const float* logits);
  // The greedy pick among them, where the prefix tokens or the likeliest
  // tokens settle it.
  std::optional<llama_token> first_allowed_greedy(const float* logits);
  bool grammar_allows(llama_token token);

  int32_t n_vocab_;
  bool greedy_;
  float repeat_penalty_ = 1.0f;
  TokenWindow repeats_;  // the repetition penalty's window
  float presence_penalty_ = 0.0f;
  float frequency_penalty_ = 0.0f;
  TokenWindow answer_;  // the presence and frequency penalties' window
  std::vector<std::pair<llama_token, float>> bias_;
  std::vector<std::pair<llama_token, float>> saved_;  // what adjust() replaced
  std::unique_ptr<NucleusSampler> nucleus_;  // top-p, temperature and draw without top-k
  SamplerPtr rest_;                          // top-k … dist otherwise, when not greedy
  std::vector<llama_token_data> candidates_;
  std::vector<float> allowed_logits_;
  int threads_ = 1;  // of the pick under way
  SamplerPtr grammar_;  // absent: unconstrained
  std::unique_ptr<GrammarMask> mask_;  // over grammar_
  std::vector<llama_token_data> likeliest_;
};

// The log-probability of `token` among `n` logits and the `top` likeliest
// tokens, their bytes from `piece_of`.
TokenLogprob token_logprob(const float* logits, int32_t n, llama_token token, std::string bytes, uint32_t top,
                           const std::function<std::string(llama_token)>& piece_of);

// Whether any of `n` logits is NaN or infinite (a broken GPU kernel's mark);
// one pass the compiler can vectorise, as it runs on every first token.
bool any_non_finite(const float* logits, int32_t n);

// Wall-clock seconds × 10^9 + nanoseconds in wrapping 32-bit arithmetic.
uint32_t clock_seed();

// Collects token bytes and hands out only complete UTF-8 text; invalid bytes
// become U+FFFD, an unfinished sequence waits for the next token.
class Utf8Stream {
 public:
  std::string push(std::string_view bytes);

 private:
  std::string pending_;
};

}  // namespace ardvex::llamacpp
