// Sampler chains for text generation and the streaming UTF-8 decoder that
// turns token bytes into text across token boundaries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/llamacpp/backend.hpp"
#include "llama.h"

namespace ardvex::llamacpp {

struct SamplerFree {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// Penalties, then top-k (when above 0), top-p, temperature and a seeded
// distribution when the temperature is above 0; otherwise penalties and greedy.
SamplerPtr build_sampler_chain(const GenerationParams& params, int32_t n_vocab, uint32_t seed);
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
