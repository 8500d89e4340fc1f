// Top-p, temperature and a seeded draw over a whole vocabulary of logits,
// picking exactly what llama.cpp's chain top_p(p, 1) → temp(t) → dist(seed)
// picks on the same logits in token order, at a cost linear in the
// vocabulary whatever the nucleus holds, shared out over the context's
// threads.
//
// llama.cpp's float arithmetic decides the pick to the last bit: the softmax
// sum in token order, each probability divided by it, their running float
// sum in descending order until it reaches top-p, then the draw's double
// sum. The sampler reproduces those numbers without sorting the vocabulary:
//  - expf comes from lanes that give the library's own values (libm_expf);
//  - a float running sum adds, while it stays within one binade and no
//    addend falls exactly half-way, each addend rounded to that binade's
//    spacing, so a run of additions is a sum of integers, in any order;
//  - tokens fall into buckets by logit (each bucket a run of the descending
//    order); each thread sums its own tokens per bucket, for the binade an
//    estimate says the running sum is in there, and only the few buckets
//    where it leaves its binade, reaches top-p or holds the drawn place are
//    gathered, sorted and added one by one;
//  - an addend exactly half-way goes to the even neighbour, which the parity
//    of the units before it in its bucket decides;
//  - the draw's double sums are taken per bucket, with a margin for the
//    order they were added in.
// The calling thread copies the logits for the team (own_copy); the passes
// over the vocabulary are shared out by chunks, which a thread that is done
// with its own takes over from the others.
// With top-p at 1 or above llama.cpp's top-p keeps the list in token order
// and the draw runs over all of it; its double sum is then taken per block of
// tokens, with the same margin.
// Where the draw lands among equal logits, llama.cpp's own sort decides
// which of them stands there, and is run on the part of the list it would
// have sorted there. Where a decision falls within that margin, where a
// logit is NaN or +inf, and on processors without AVX2 and FMA, llama.cpp's
// top-p itself keeps the list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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
  // Tokens the picks so far gathered and sorted one by one (the rest are
  // added up by buckets), a whole list for each pick handed over: what
  // keeps a pick from being linear in the vocabulary.
  uint64_t tokens_sorted() const;

 private:
  // A token gathered to be added one by one.
  struct Entry {
    uint64_t order;  // llama.cpp's sort order: logit descending, then (any order will do) id
    float e;         // expf(logit − largest)
    uint32_t bucket;
  };
  static constexpr float kNoLogit = __builtin_inff();
  struct Extremes {
    float largest;
    float smallest;  // of the finite logits
    bool unordered;  // a NaN or +inf
    // Of the logits not more than the copy's `reach` below the largest seen
    // before them (so it may be lower than the largest's reach allows).
    float near_smallest = kNoLogit;
    void add(const Extremes& x);
  };
  struct Rounding {
    double units;   // the probabilities rounded to the bucket's planned spacing
    double weight;  // the draw's weights
  };
  // Blocks [first, end) whose float sum is one integer sum of `units`
  // spacings, 1 / `scale` each, unless not `clean`.
  struct BlockRun {
    size_t first;
    size_t end;
    double units;
    float scale;
    bool clean;
  };
  // A probability exactly half-way between two spacings of its bucket's
  // planned binade: `floor` + ½ of them.
  struct Halfway {
    uint64_t order;
    uint32_t bucket;
    float floor;
  };
  // A softmax addend exactly half-way between two spacings of its block's
  // binade: `floor` + ½ of them, after units of parity `parity_before` in
  // the block.
  struct BlockHalfway {
    uint32_t block;
    float floor;
    uint8_t parity_before;
  };
  // Buckets [first, end) the running sum of probabilities crosses as one
  // integer sum (count tokens, `units` spacings of 1 / `scale`), unless `walked`.
  struct BucketRun {
    uint32_t first;
    uint32_t end;
    double units;
    double weight;
    uint32_t count;
    float scale;
    bool walked;
  };
  // A token whose probability is at least kHeavy.
  struct Heavy {
    uint32_t bucket;
    float e;
  };
  // One thread's tokens [begin, end) and its sums over them per bucket, on
  // cache lines of its own: a neighbour's writes would stall its reads.
  struct alignas(64) Share {
    int32_t begin = 0;
    int32_t end = 0;
    std::vector<BlockRun> runs;
    std::vector<Heavy> heavy;  // of its whole blocks
    std::vector<BlockHalfway> block_halfway;  // of its blocks, in order
    std::vector<uint32_t> count;
    std::vector<Rounding> rounding;
    std::vector<Entry> gathered;  // of the buckets added one by one
    std::vector<BucketRun> bucket_runs;  // of its share of the buckets
    std::vector<Halfway> halfway;        // of its own tokens
    std::vector<Halfway> all_halfway;    // every thread's, in order
    std::vector<uint8_t> parity;         // of its units before each of all_halfway in the bucket
    std::vector<uint32_t> halfway_buckets;  // of all_halfway, each once
    uint64_t sorted = 0;                    // gathered tokens sorted, over all picks
  };

  // The caller's logits copied into own_logits_, and their extremes; the
  // near smallest of those within `reach` of the largest.
  Extremes own_copy(const float* logits, int32_t n, float reach);
  // How far below the largest logit the cut can lie: the tokens further down
  // weigh too little together to reach top-p.
  float cut_reach(int32_t n) const;
  // The pick by buckets; nothing where llama.cpp's samplers must decide.
  std::optional<llama_token> pick_by_buckets(const float* logits, int32_t n, const Extremes& all, double u,
                                             int threads);
  // The draw over the whole list in token order (top-p 1): blocks' weights, then the block drawn.
  std::optional<llama_token> pick_from_whole_list(const float* logits, int32_t n, const Extremes& all, double u,
                                                 int threads);
  void block_weights(const float* logits, int32_t begin, int32_t end, float top);
  static Extremes scan(const float* logits, int32_t begin, int32_t end);
  static float smallest_from(const float* logits, int32_t begin, int32_t end, float floor);
  Share& enter_share(int32_t n);
  // Tokens a thread takes at a time in the passes shared out by chunks.
  static constexpr int32_t kChunk = 1024;
  static constexpr size_t kMaxTeam = 64;
  struct alignas(64) ChunkCounter {
    std::atomic<int32_t> next{0};  // chunks of its share taken
  };
  void reset_chunks(int team);
  template <typename Work>
  void for_each_chunk(std::array<ChunkCounter, kMaxTeam>& chunks, int32_t n, int team, Work work);
  // expf(logit − largest), each token's bucket, the counts, and each
  // block's sum (an estimate of where the softmax sum stands).
  void exps_and_buckets(const float* logits, Share& share, int32_t begin, int32_t end, float largest, float scale);
  void block_runs(Share& share, double before, float heavy);
  uint32_t note_block_halfway(Share& share, size_t k);
  // The float sum of exps_ in token order, as llama.cpp's softmax adds it.
  float softmax_sum(int team);
  // Which buckets are added one by one, and for the rest the binade the
  // running sum of probabilities is estimated to be in there.
  void plan_buckets(double sum, float scale, int team);
  double estimated_softmax_sum() const;
  double mass_of_blocks(size_t first, size_t end) const;
  void start_bucket_sums(Share& share) const;
  void bucket_sums(const float* logits, Share& share, int32_t begin, int32_t end, float sum, float top);
  Entry entry_of(const float* logits, int32_t i) const;
  void mark_halfway(const float* logits, Share& share, int32_t i, float sum);
  void halfway_parities(const float* logits, Share& share, float sum, int team);
  double units_with_halfway(uint32_t b, float running, float scale, int team) const;
  void place_walked_buckets();
  void merge_bucket(uint32_t b, int team, Entry* out) const;
  // Where the running sum first reaches top-p; false where llama.cpp's sort order decides.
  bool find_cut(const float* logits, float sum, int team);
  void add_up_buckets(Share& share, int thread, int team);
  // Bucket `b`'s tokens in llama.cpp's order (logit descending, ties by id).
  std::vector<Entry> tokens_of(const float* logits, uint32_t b) const;
  template <typename Visit>
  void for_each_in(int32_t begin, int32_t end, const std::vector<uint32_t>& buckets, Visit visit) const;
  // Tokens [begin, end) of the buckets in `buckets` (a few), appended to `out`.
  void gather(const float* logits, int32_t begin, int32_t end, const std::vector<uint32_t>& buckets,
              std::vector<Entry>& out) const;
  // The bucket the drawn share falls in; false where it lies within the margin.
  bool choose_draw_bucket(float top, double u);
  std::optional<llama_token> draw_in_bucket(const float* logits, float top, int team);
  // The tokens of logit `logit` in the order llama.cpp's top-p leaves them;
  // nothing where that order cannot be told for sure.
  std::optional<std::vector<llama_token>> llama_order_of_equals(const float* logits, float logit);
  // The list llama.cpp's top-p leaves, from its own sampler, in llama_list_.
  size_t keep_as_llama_does(const float* logits, int32_t n);
  // The index llama.cpp's temp and dist samplers draw from the first `size`
  // of `list` (they change its logits) with the uniform `u`.
  static size_t draw_from(llama_token_data* list, size_t size, bool sorted, float temperature, double u);

  float top_p_;
  float temperature_;
  std::mt19937 rng_;
  uint64_t handed_over_ = 0;
  uint64_t sorted_ = 0;  // by this thread, outside the team
  std::vector<Share> shares_;
  std::array<ChunkCounter, kMaxTeam> exps_chunks_;
  std::array<ChunkCounter, kMaxTeam> sums_chunks_;
  struct Free {
    void operator()(float* p) const { std::free(p); }
  };
  std::unique_ptr<float[], Free> own_logits_;  // see own_copy
  size_t own_size_ = 0;
  std::vector<float> exps_;           // token order
  std::vector<uint16_t> key_;         // each token's bucket
  std::vector<double> block_mass_;    // per block of tokens
  std::vector<double> block_units_;
  std::vector<uint8_t> block_halfway_;         // 1 where a block holds a half-way addend
  std::vector<uint32_t> block_halfway_first_;  // where its addends begin in its share's block_halfway
  std::vector<float> block_scale_;    // 2^(23 − m) for the binade m the block starts in, or 0
  std::vector<uint32_t> count_;       // per bucket, over all threads
  std::vector<double> units_;         // likewise
  std::vector<double> weights_;
  std::vector<Heavy> heavy_;          // every thread's, by bucket
  std::vector<uint8_t> halfway_bucket_;  // per bucket: 1 where a probability fell half-way
  std::vector<float> bucket_scale_;   // likewise for the running sum of probabilities
  std::vector<uint8_t> one_by_one_;   // per bucket
  uint32_t weighed_up_to_ = 0;        // the last bucket whose weights bucket_sums took
  std::vector<Entry> serial_;         // the gathered tokens, by bucket, each in llama.cpp's order
  std::vector<size_t> serial_start_;  // where each bucket added one by one begins in serial_
  std::vector<uint32_t> walked_;      // the buckets added one by one, in order
  std::vector<Entry> kept_tail_;      // the kept tokens of the cut bucket, in order
  uint32_t draw_bucket_ = 0;
  double draw_before_ = 0.0;          // the weight of the buckets before it
  double draw_target_ = 0.0;
  double draw_margin_ = 0.0;
  bool draw_gather_ = false;          // its tokens are gathered from the threads' shares
  bool whole_cut_bucket_ = false;     // all of the cut bucket is kept (kept_tail_ unused)
  bool cut_tied_ = false;             // the first token past the cut has the last kept one's logit
  uint32_t cut_bucket_ = 0;           // the bucket of the last kept token
  std::vector<BucketRun> runs_;       // every thread's, in order
  size_t cut_run_ = 0;                // the run of the cut bucket
  size_t kept_ = 0;
  std::unique_ptr<llama_sampler, void (*)(llama_sampler*)> llama_top_p_;
  std::vector<llama_token_data> llama_list_;
};

}  // namespace ardvex::llamacpp
