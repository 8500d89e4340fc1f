#include "nucleus.hpp"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <tuple>

#include "libm_expf.hpp"

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

namespace {

// The seed rule of llama.cpp's dist sampler: its default seed draws a fresh one.
uint32_t rng_seed(uint32_t seed) {
  if (seed != LLAMA_DEFAULT_SEED) return seed;
  std::random_device device;
  if (device.entropy() == 0) {
    return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return device();
}

}  // namespace

NucleusSampler::NucleusSampler(float top_p, float temperature, uint32_t seed)
    : top_p_(top_p),
      temperature_(temperature),
      rng_(rng_seed(seed)),
      llama_top_p_(llama_sampler_init_top_p(top_p, 1), llama_sampler_free) {}

llama_token NucleusSampler::pick(const float* logits, int32_t n, int threads) {
  // llama.cpp's dist sampler draws once per pick, whatever the list.
  const double u = std::uniform_real_distribution<double>(0.0f, 1.0f)(rng_);
  const bool whole_list = top_p_ >= 1.0f;  // llama.cpp's top-p then leaves the list as it is
  if (n > kShortList && libm_expf_lanes_usable()) {
    const Extremes all = own_copy(logits, n, whole_list ? kNoLogit : cut_reach(n));
    const float* own = own_logits_.get();
    const auto token =
        whole_list ? pick_from_whole_list(own, n, all, u, threads) : pick_by_buckets(own, n, all, u, threads);
    if (token) return *token;
  }
  if (n > kShortList) {
    ++handed_over_;
    sorted_ += static_cast<uint64_t>(n);
  }
  const size_t kept = keep_as_llama_does(logits, n);
  return llama_list_[draw_from(llama_list_.data(), kept, !whole_list, temperature_, u)].id;
}

std::optional<llama_token> NucleusSampler::pick_by_buckets(const float* logits, int32_t n, const Extremes& all,
                                                          double u, int threads) {
  // No allowed token, or all allowed ones equal: their order is llama.cpp's.
  if (all.unordered || all.largest == -kInf || !(all.largest > all.smallest)) return std::nullopt;
  const size_t size = static_cast<size_t>(n);
  const int team_limit = std::clamp(std::min(threads, n / kTokensPerThread), 1, static_cast<int>(kMaxTeam));
  if (shares_.size() < static_cast<size_t>(team_limit)) shares_.resize(static_cast<size_t>(team_limit));
  exps_.resize(size);
  key_.resize(size);
  const size_t blocks = size / kBlock;  // whole blocks; the rest is added one by one
  block_mass_.assign(blocks, 0.0);
  block_units_.assign(blocks, 0.0);
  block_halfway_.assign(blocks, 0);
  block_halfway_first_.resize(blocks);
  block_scale_.assign(blocks, 0.0f);
  count_.resize(kBuckets);
  units_.resize(kBuckets);
  weights_.resize(kBuckets);
  halfway_bucket_.assign(kBuckets, 0);
  bucket_scale_.assign(kBuckets, 0.0f);
  one_by_one_.assign(kBuckets, 0);
  serial_start_.resize(kBuckets);

  bool decided_here = true;
  const float largest = all.largest;
  // The buckets spread over the logits the cut can reach; those further down
  // (a banned token, a vocabulary below one confident token) share the last.
  const float reach = std::min(cut_reach(n), kSpan);
  const float near = all.largest - all.near_smallest;
  const float scale = static_cast<float>(kBuckets - 1) / (near > 0.0f ? std::min(near, reach) : reach);
  float sum = 0.0f;
  int team_size = 1;
  // One team for every pass over the vocabulary, each thread on its own
  // tokens first (they stay in its cache), then on what the others have not
  // reached; what must follow token or bucket order runs on one thread
  // between the passes.
  reset_chunks(team_limit);
#pragma omp parallel num_threads(team_limit)
  {
    const int team = omp_get_num_threads();
    Share& share = enter_share(n);
    if (omp_get_thread_num() == 0) team_size = team;
    share.count.assign(kBuckets, 0);
    for_each_chunk(exps_chunks_, n, team, [&](int32_t begin, int32_t end) {
      exps_and_buckets(logits, share, begin, end, largest, scale);
    });
#pragma omp barrier
    // Each thread adds up a share of the buckets, so that the threads'
    // counts are read once each, and in parallel.
#pragma omp for schedule(static) nowait
    for (uint32_t b = 0; b < kBuckets; ++b) {
      uint32_t c = 0;
      for (int t = 0; t < team; ++t) c += shares_[static_cast<size_t>(t)].count[b];
      count_[b] = c;
    }
    // The estimated softmax sum where the thread's tokens begin.
    const double before = mass_of_blocks(0, static_cast<size_t>(share.begin / kBlock));
    block_runs(share, before, static_cast<float>(estimated_softmax_sum() * kHeavy));
#pragma omp barrier
    // The exact sum on one thread; meanwhile another plans from an
    // estimate of it, as the plan is only an estimate itself.
    if (omp_get_thread_num() == 0) sum = softmax_sum(team);
    if (omp_get_thread_num() == team - 1) plan_buckets(estimated_softmax_sum(), scale, team);
#pragma omp barrier
    start_bucket_sums(share);
    for_each_chunk(sums_chunks_, n, team, [&](int32_t begin, int32_t end) {
      bucket_sums(logits, share, begin, end, sum, largest / temperature_);
    });
#pragma omp barrier
    add_up_buckets(share, omp_get_thread_num(), team);
#pragma omp single nowait
    place_walked_buckets();
    halfway_parities(logits, share, sum, team);
    // In llama.cpp's order, which groups them by bucket too.
    sort_in_order(share.gathered.begin(), share.gathered.end());
    share.sorted += share.gathered.size();
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
    for (const uint32_t b : walked_) merge_bucket(b, team, serial_.data() + serial_start_[b]);
#pragma omp single
    decided_here = find_cut(logits, sum, team) && choose_draw_bucket(largest / temperature_, u);
    if (decided_here && draw_gather_) {
      share.gathered.clear();
      gather(logits, share.begin, share.end, {draw_bucket_}, share.gathered);
      sort_in_order(share.gathered.begin(), share.gathered.end());
      share.sorted += share.gathered.size();
    }
  }
  if (!decided_here) return std::nullopt;
  return draw_in_bucket(logits, largest / temperature_, team_size);
}

uint64_t NucleusSampler::tokens_sorted() const {
  uint64_t total = sorted_;
  for (const Share& share : shares_) total += share.sorted;
  return total;
}

// Below the largest by more than ln(n / (1 − top-p)) + 1, n tokens weigh
// less than (1 − top-p) / e of the softmax sum (the largest adds 1 to it),
// so the running sum reaches top-p before any of them.
float NucleusSampler::cut_reach(int32_t n) const {
  const double rest = std::max(1.0 - static_cast<double>(top_p_), 0x1p-30);
  return static_cast<float>(std::log(static_cast<double>(n) / rest) + 1.0);
}

// Before a team of up to `team` threads: no chunk of any pass taken yet.
void NucleusSampler::reset_chunks(int team) {
  for (size_t t = 0; t < static_cast<size_t>(team); ++t) {
    for (auto* chunks : {&exps_chunks_, &sums_chunks_}) {
      (*chunks)[t].next.store(0, std::memory_order_relaxed);
    }
  }
}

// Within the team: this thread's share of the n tokens.
NucleusSampler::Share& NucleusSampler::enter_share(int32_t n) {
  Share& share = shares_[static_cast<size_t>(omp_get_thread_num())];
  std::tie(share.begin, share.end) = share_of(n, omp_get_thread_num(), omp_get_num_threads());
  return share;
}

// Within the team: work(begin, end) over every share's chunks, the thread's
// own first, then those the others have not taken yet. A thread held up
// (another program on its processor, say) then holds up the team by one
// chunk at most.
template <typename Work>
void NucleusSampler::for_each_chunk(std::array<ChunkCounter, kMaxTeam>& chunks, int32_t n, int team, Work work) {
  const int thread = omp_get_thread_num();
  for (int k = 0; k < team; ++k) {
    const int t = (thread + k) % team;
    const auto [first, end] = share_of(n, t, team);  // the owner's, whether or not it has set them yet
    for (;;) {
      const int64_t begin =
          first + static_cast<int64_t>(chunks[static_cast<size_t>(t)].next.fetch_add(1, std::memory_order_relaxed)) *
                      kChunk;
      if (begin >= end) break;
      work(static_cast<int32_t>(begin), static_cast<int32_t>(std::min<int64_t>(end, begin + kChunk)));
    }
  }
}

}  // namespace ardvex::llamacpp
