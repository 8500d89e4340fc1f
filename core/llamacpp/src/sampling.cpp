#include "sampling.hpp"

#include <chrono>
#include <cmath>

#include "text_util.hpp"

namespace ardvex::llamacpp {

SamplerPtr build_sampler_chain(const GenerationParams& p, int32_t n_vocab, uint32_t seed) {
  SamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(n_vocab, p.repeat_last_n, p.repeat_penalty, 0.0f, 0.0f));
  if (p.temperature > 0.0f) {  // false for NaN as well
    if (p.top_k > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(p.top_k));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(p.top_p, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(p.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed));
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  }
  return chain;
}

uint32_t clock_seed() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0x9E3779B9u;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<uint32_t>(static_cast<uint64_t>(secs.count()) * 1000000000u) +
         static_cast<uint32_t>(nanos.count());
}

std::string Utf8Stream::push(std::string_view bytes) {
  pending_.append(bytes);
  const size_t complete = text::complete_utf8_prefix(pending_);
  std::string out = text::to_valid_utf8(std::string_view(pending_).substr(0, complete));
  pending_.erase(0, complete);
  return out;
}

}  // namespace ardvex::llamacpp
