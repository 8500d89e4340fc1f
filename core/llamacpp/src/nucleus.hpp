// Top-p, temperature and a seeded draw over a whole vocabulary of logits,
// picking exactly what llama.cpp's chain top_p(p, 1) → temp(t) → dist(seed)
// picks on the same logits in token order, at a cost linear in the
// vocabulary whatever the nucleus holds:
//  - where the nucleus ends depends only on the probabilities in descending
//    order (llama.cpp adds them up in float), so only the probabilities the
//    nucleus can reach are sorted, as bare numbers, by a radix pass;
//  - the draw needs the kept tokens in order only around the drawn place:
//    sums over buckets of the logit find the bucket, whose few tokens are
//    then sorted, with a margin for the order the sums were taken in.
// Where a decision falls within a rounding error, where equal values leave
// llama.cpp's own sort order to decide, and where a logit is NaN or
// infinite, llama.cpp's top-p itself keeps the list.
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
  // The list llama.cpp's top-p leaves, from its own sampler, in llama_list_.
  size_t keep_as_llama_does(const float* logits, int32_t n);
  // The index llama.cpp's temp and dist samplers draw from the first `size`
  // of a sorted `list` (they change its logits) with the uniform `u`.
  static size_t draw_from(llama_token_data* list, size_t size, float temperature, double u);
  // Sorts values_ (probabilities' bits) in descending order.
  void sort_values();

  float top_p_;
  float temperature_;
  std::mt19937 rng_;
  std::vector<float> exps_;
  std::vector<uint16_t> bucket_of_;
  std::vector<llama_token> kept_;
  std::vector<uint16_t> fine_of_;  // of each kept token
  std::vector<uint32_t> count_;
  std::vector<double> mass_;
  std::vector<double> weight_;
  std::vector<uint32_t> values_;
  std::vector<uint32_t> scratch_;
  std::vector<llama_token_data> part_;
  std::vector<llama_token_data> llama_list_;
  std::unique_ptr<llama_sampler, void (*)(llama_sampler*)> llama_top_p_;
};

}  // namespace ardvex::llamacpp
