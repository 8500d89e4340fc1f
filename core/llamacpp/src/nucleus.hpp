// Top-p, temperature and a seeded draw over a whole vocabulary of logits,
// picking exactly what llama.cpp's chain top_p(p, 1) → temp(t) → dist(seed)
// picks on the same logits in token order, at a cost linear in the
// vocabulary whatever the nucleus holds.
//
// llama.cpp's float arithmetic decides the pick to the last bit: the softmax
// sum in token order, each probability divided by it, their running float
// sum in descending order until it reaches top-p, then the draw's double
// sum. The sampler reproduces those numbers without sorting the vocabulary:
//  - expf comes from lanes that give the library's own values (libm_expf);
//  - a float running sum adds, while it stays within one binade and no
//    addend falls exactly half-way, each addend rounded to that binade's
//    spacing, so a run of additions is a sum of integers, in any order;
//  - tokens go into buckets by logit (each bucket a run of the descending
//    order), and only the few buckets where a running sum leaves its binade,
//    meets a half-way addend, reaches top-p or holds the drawn place are
//    sorted and added one by one;
//  - the draw's double sums are taken per bucket, with a margin for the
//    order they were added in.
// Where a decision falls within that margin, where equal logits leave
// llama.cpp's own sort order to decide, where a logit is NaN or +inf, and on
// processors without AVX2 and FMA, llama.cpp's top-p itself keeps the list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "llama.h"

namespace ardvex::llamacpp {

class NucleusSampler {
 public:
  NucleusSampler(float top_p, float temperature, uint32_t seed);

  // The pick among `n` logits, token i's at index i (-inf: not allowed), on
  // up to `threads` threads (the context's own; ggml's OpenMP team is reused).
  llama_token pick(const float* logits, int32_t n, int threads = 1);

  // Picks so far that llama.cpp's own samplers made (see above).
  uint64_t handed_over() const { return handed_over_; }

 private:
  // A token in bucket order.
  struct Entry {
    float e;  // expf(logit − largest)
    float logit;
    int32_t id;
    int32_t unused;
  };
  struct Extremes {
    float largest;
    float smallest;  // of the finite logits
    bool unordered;  // a NaN or +inf
  };

  // The pick by buckets; nothing where llama.cpp's samplers must decide.
  std::optional<llama_token> pick_by_buckets(const float* logits, int32_t n, double u, int threads);
  static Extremes scan(const float* logits, int32_t begin, int32_t end);
  // expf(logit − largest) and the bucket of tokens [begin, end), counted in `counts`.
  void exps_and_buckets(const float* logits, int32_t begin, int32_t end, float largest, float scale,
                        uint32_t* counts);
  // The float sum of exps_ in token order, as llama.cpp's softmax adds it.
  float softmax_sum() const;
  void fill_buckets(const float* logits, int32_t begin, int32_t end, uint32_t* next);
  // Where the running sum of the probabilities in descending order first
  // reaches top-p: sets cut_bucket_, kept_ and sorted_bucket_; false where
  // llama.cpp's sort order decides.
  bool find_cut(float sum);
  double bucket_weight(uint32_t b, float top) const;
  uint32_t end_of(uint32_t b) const;
  // Bucket `b`'s tokens in llama.cpp's order (logit descending), ties by id.
  void sort_bucket(uint32_t b);
  // The list llama.cpp's top-p leaves, from its own sampler, in llama_list_.
  size_t keep_as_llama_does(const float* logits, int32_t n);
  // The index llama.cpp's temp and dist samplers draw from the first `size`
  // of a sorted `list` (they change its logits) with the uniform `u`.
  static size_t draw_from(llama_token_data* list, size_t size, float temperature, double u);

  float top_p_;
  float temperature_;
  std::mt19937 rng_;
  uint64_t handed_over_ = 0;
  std::vector<Extremes> extremes_;  // per thread
  std::vector<float> exps_;         // token order
  std::vector<uint16_t> key_;       // each token's bucket
  std::vector<uint32_t> counts_;    // per thread and bucket: its tokens, then where its next goes
  std::vector<uint32_t> start_;     // where each bucket begins in entries_
  std::vector<Entry> entries_;      // grouped by bucket, the buckets in descending logit order
  std::vector<double> weight_;      // the draw's weight per bucket
  uint32_t cut_bucket_ = 0;         // the bucket of the last kept token
  uint32_t sorted_bucket_ = 0;      // the last bucket sorted while finding the cut
  size_t kept_ = 0;                 // tokens kept, the last at entries_[kept_ - 1]
  std::unique_ptr<llama_sampler, void (*)(llama_sampler*)> llama_top_p_;
  std::vector<llama_token_data> llama_list_;
};

}  // namespace ardvex::llamacpp
