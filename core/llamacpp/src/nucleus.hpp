// Top-p, temperature and a seeded draw over a whole vocabulary of logits,
// picking exactly what llama.cpp's chain top_p(p, 1) → temp(t) → dist(seed)
// picks on the same logits in token order, at a cost linear in the
// vocabulary: only the tokens the nucleus can reach are sorted, and they are
// sorted by a radix pass instead of comparisons. Where equal logits leave
// llama.cpp's own order to decide which token stands at the drawn place, and
// where a logit is NaN or infinite, llama.cpp's top-p sorts the list itself.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "llama.h"

namespace ardvex::llamacpp {

class NucleusSampler {
 public:
  NucleusSampler(float top_p, float temperature, uint32_t seed);

  // The pick among `n` logits, token i's at index i (-inf: not allowed).
  llama_token pick(const float* logits, int32_t n);

 private:
  struct Kept {
    float logit;
    llama_token id;
  };
  // The list llama.cpp's top-p leaves, from its own sampler.
  void keep_as_llama_does(const float* logits, int32_t n);
  // The drawn index into kept_, as llama.cpp's temp and dist samplers draw it.
  size_t draw();
  // Sorts order_ by logit, largest first, equal logits in token order.
  void radix_sort_order();

  float top_p_;
  float temperature_;
  std::mt19937 rng_;
  std::vector<float> exps_;
  std::vector<uint16_t> bucket_of_;
  std::vector<uint32_t> count_;
  std::vector<double> mass_;
  std::vector<uint64_t> order_;  // sort key << 32 | token
  std::vector<uint64_t> scratch_;
  std::vector<Kept> kept_;
  std::vector<float> weights_;
  std::vector<llama_token_data> llama_list_;
  std::unique_ptr<llama_sampler, void (*)(llama_sampler*)> llama_top_p_;
};

}  // namespace ardvex::llamacpp
