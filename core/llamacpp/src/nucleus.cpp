#include "nucleus.hpp"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

#include "key_set.hpp"
#include "libm_expf.hpp"

namespace ardvex::llamacpp {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// llama.cpp's top-p sorts lists this short in place; its order is then the one to keep.
constexpr int32_t kShortList = 1024;
// Buckets of the logit's distance below the largest, spread over the
// logits' range up to kSpan; the last also holds everything further down.
constexpr uint32_t kBuckets = 2048;
static_assert(kBuckets <= KeySet::kKeyLimit);
constexpr float kSpan = 64.0f;
// A probability above this outweighs what estimating its bucket's mass from
// the bucket's middle may get wrong, so the plan takes its own.
constexpr double kHeavy = 0x1p-12;
// Tokens per step of the softmax sum; a thread's share is a multiple of it.
constexpr int32_t kBlock = 64;
// Below this a running sum's spacing is too fine to scale into a float.
constexpr float kSmallestGridSum = 0x1p-100f;
// Fewer tokens than this per thread cost more to share out than they save.
constexpr int32_t kTokensPerThread = 16384;
// How far a running sum may stray from its estimate before a bucket near a
// binade's edge or top-p is better added one by one.
constexpr double kEstimateSlack = 0x1p-12;

// The seed rule of llama.cpp's dist sampler: its default seed draws a fresh one.
uint32_t rng_seed(uint32_t seed) {
  if (seed != LLAMA_DEFAULT_SEED) return seed;
  std::random_device device;
  if (device.entropy() == 0) {
    return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return device();
}

bool is_nan_or_plus_inf(float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  return (bits & 0x7fffffffu) > 0x7f800000u || bits == 0x7f800000u;
}

// m with 2^m ≤ v < 2^(m+1), for a positive normal v.
int binade_of(float v) { return static_cast<int>((std::bit_cast<uint32_t>(v) >> 23) & 0xffu) - 127; }
float power_of_two(int k) { return std::bit_cast<float>(static_cast<uint32_t>(k + 127) << 23); }
double power_of_two_d(int k) { return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52); }

// What rounding an addend to the spacing of the binade [2^m, 2^(m+1))
// multiplies it by: 2^(23 − m), exact for a float.
float grid_scale(float running) { return running >= kSmallestGridSum ? power_of_two(23 - binade_of(running)) : 0.0f; }

// A float running sum that stays in one binade rounds each addend to the
// binade's spacing, to nearest; unless an addend lies exactly half-way
// (then the sum's own last bit decides), a run of additions reaches the same
// float in any order, `units` spacings past where it began. The sum after
// the run, or nothing when it would reach `limit` or leave the binade.
std::optional<float> after_run(float from, double units, double limit) {
  const int m = binade_of(from);
  const double next = static_cast<double>(from) + units * power_of_two_d(m - 23);  // exact: integers below 2^53
  if (next >= power_of_two_d(m + 1) || next >= limit) return std::nullopt;
  return static_cast<float>(next);
}

struct Rounded {
  __m256 units;
  __m256 halfway;  // lanes that fell exactly half-way
};

__attribute__((target("avx2,fma"))) Rounded round_to_grid(__m256 v, __m256 scale) {
  const __m256 t = _mm256_mul_ps(v, scale);  // exact: a power of two
  const __m256 r = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 off = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(t, r));
  return {r, _mm256_cmp_ps(off, _mm256_set1_ps(0.5f), _CMP_EQ_OQ)};
}

__attribute__((target("avx2,fma"))) __m256d widen_sum(__m256 v) {
  return _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
}

__attribute__((target("avx2,fma"))) double sum_of(__m256d a) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, a);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// A key whose ascending order is llama.cpp's sort order (logit descending),
// equal logits by id.
uint64_t order_of(float logit, int32_t id) {
  const uint32_t bits = std::bit_cast<uint32_t>(logit);
  const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (static_cast<uint64_t>(~ascending) << 32) | static_cast<uint32_t>(id);
}

int32_t id_of(uint64_t order) { return static_cast<int32_t>(order & 0xffffffffu); }

float logit_of(uint64_t order) {
  const uint32_t ascending = ~static_cast<uint32_t>(order >> 32);
  return std::bit_cast<float>((ascending & 0x80000000u) != 0 ? ascending & 0x7fffffffu : ~ascending);
}

void sort_in_order(auto begin, auto end) {
  std::sort(begin, end, [](const auto& x, const auto& y) { return x.order < y.order; });
}

// Token range [begin, end) of `thread` among `team`, in whole blocks but the last.
std::pair<int32_t, int32_t> share_of(int32_t n, int thread, int team) {
  const int32_t per = (n / team) / kBlock * kBlock;
  return {per * thread, thread + 1 == team ? n : per * (thread + 1)};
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
    const Extremes all = own_copy(logits, n);
    const float* own = own_logits_.get();
    const auto token =
        whole_list ? pick_from_whole_list(own, n, all, u, threads) : pick_by_buckets(own, n, all, u, threads);
    if (token) return *token;
  }
  if (n > kShortList) ++handed_over_;
  const size_t kept = keep_as_llama_does(logits, n);
  return llama_list_[draw_from(llama_list_.data(), kept, !whole_list, temperature_, u)].id;
}

// The caller's logits, copied by this thread alone into own_logits_ for the
// team to read, and their extremes. Were the other threads to read the
// caller's buffer, their processors' caches would keep copies of it, and
// llama.cpp's next decode, writing the next logits there, would wait for
// every line to be taken back from them (three times as long as the copy
// into a buffer only this thread holds). Streaming stores keep the copy out
// of this thread's cache, so the team reads it from memory rather than from
// under this thread. Each stretch is scanned while it is in this thread's
// first-level cache.
__attribute__((target("avx2,fma"))) NucleusSampler::Extremes NucleusSampler::own_copy(const float* logits, int32_t n) {
  const auto size = static_cast<size_t>(n);
  if (own_size_ < size) {
    // Whole lanes, each aligned for the streaming stores.
    own_logits_.reset(static_cast<float*>(std::aligned_alloc(32, (size + 7) / 8 * 8 * sizeof(float))));
    if (!own_logits_) throw std::bad_alloc();
    own_size_ = size;
  }
  float* out = own_logits_.get();
  Extremes all{-kInf, kInf, false};
  constexpr size_t kStretch = 2048;
  for (size_t begin = 0; begin < size; begin += kStretch) {
    const size_t end = std::min(size, begin + kStretch);
    size_t i = begin;
    for (; i + 8 <= end; i += 8) _mm256_stream_ps(out + i, _mm256_loadu_ps(logits + i));
    for (; i < end; ++i) out[i] = logits[i];
    all.add(scan(logits, static_cast<int32_t>(begin), static_cast<int32_t>(end)));
  }
  _mm_sfence();  // the team sees the streamed lanes before it reads them
  return all;
}

std::optional<llama_token> NucleusSampler::pick_from_whole_list(const float* logits, int32_t n, const Extremes& all,
                                                               double u, int threads) {
  if (all.unordered || all.largest == -kInf) return std::nullopt;
  const int team_limit = std::clamp(std::min(threads, n / kTokensPerThread), 1, static_cast<int>(kMaxTeam));
  if (shares_.size() < static_cast<size_t>(team_limit)) shares_.resize(static_cast<size_t>(team_limit));
  const size_t blocks = static_cast<size_t>(n) / kBlock;
  block_mass_.assign(blocks, 0.0);
#pragma omp parallel num_threads(team_limit)
  {
    const Share& share = enter_share(n);
    block_weights(logits, share.begin, share.end, all.largest / temperature_);
  }

  // The block where the drawn share falls, with a margin for the order the
  // sums were taken in, then the token there; llama.cpp's dist sampler adds
  // the weights in double, token by token.
  const float top = all.largest / temperature_;
  const auto weight_of = [&](int32_t i) { return static_cast<double>(expf(logits[i] / temperature_ - top)); };
  double total = 0.0;
  for (const double w : block_mass_) total += w;
  for (auto i = static_cast<int32_t>(blocks * kBlock); i < n; ++i) total += weight_of(i);
  const double target = total * u;
  const double margin = static_cast<double>(n + 2) * 0x1p-50 * total;
  double before = 0.0;
  size_t k = 0;
  while (k < blocks && before + block_mass_[k] < target) before += block_mass_[k++];
  const auto first = static_cast<int32_t>(k * kBlock);
  const int32_t end = k < blocks ? first + kBlock : n;
  if (target - before <= margin || (k < blocks && before + block_mass_[k] - target <= margin)) return std::nullopt;
  double reached = before;
  for (int32_t i = first; i < end; ++i) {
    const double w = weight_of(i);
    if (reached + w < target) {
      reached += w;
      continue;
    }
    if (target - reached <= margin || reached + w - target <= margin) return std::nullopt;
    return i;
  }
  return std::nullopt;  // past the end within the margin
}

// Each whole block's weights (the temperature's division, the dist
// sampler's subtraction, the library's expf) summed in double.
__attribute__((target("avx2,fma"))) void NucleusSampler::block_weights(const float* logits, int32_t begin, int32_t end,
                                                                       float top) {
  const __m256 vtemperature = _mm256_set1_ps(temperature_);
  const __m256 vtop = _mm256_set1_ps(top);
  const size_t last = std::min(static_cast<size_t>(end / kBlock), block_mass_.size());
  for (auto k = static_cast<size_t>(begin / kBlock); k < last; ++k) {
    __m256d acc = _mm256_setzero_pd();
    for (size_t v = 0; v < kBlock; v += 8) {
      const __m256 l = _mm256_loadu_ps(logits + k * kBlock + v);
      acc = _mm256_add_pd(acc, widen_sum(expf8(_mm256_sub_ps(_mm256_div_ps(l, vtemperature), vtop))));
    }
    block_mass_[k] = sum_of(acc);
  }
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
  const float scale = static_cast<float>(kBuckets - 1) / std::min(all.largest - all.smallest, kSpan);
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
#pragma omp barrier
#pragma omp for schedule(dynamic, 1)
    for (const uint32_t b : walked_) merge_bucket(b, team, serial_.data() + serial_start_[b]);
#pragma omp single
    decided_here = find_cut(logits, sum, team) && choose_draw_bucket(largest / temperature_, u);
    if (decided_here && draw_gather_) {
      share.gathered.clear();
      gather(logits, share.begin, share.end, {draw_bucket_}, share.gathered);
      sort_in_order(share.gathered.begin(), share.gathered.end());
    }
  }
  if (!decided_here) return std::nullopt;
  return draw_in_bucket(logits, largest / temperature_, team_size);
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

void NucleusSampler::Extremes::add(const Extremes& x) {
  unordered = unordered || x.unordered;
  largest = std::max(largest, x.largest);
  smallest = std::min(smallest, x.smallest);
}

__attribute__((target("avx2,fma"))) NucleusSampler::Extremes NucleusSampler::scan(const float* logits, int32_t begin,
                                                                                  int32_t end) {
  __m256 top = _mm256_set1_ps(-kInf);
  __m256 bottom = _mm256_set1_ps(kInf);
  __m256i odd = _mm256_setzero_si256();
  const __m256i plus_inf = _mm256_set1_epi32(0x7f800000);
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    const __m256 x = _mm256_loadu_ps(logits + i);
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
    odd = _mm256_or_si256(odd,
                          _mm256_or_si256(_mm256_cmpgt_epi32(magnitude, plus_inf), _mm256_cmpeq_epi32(bits, plus_inf)));
    top = _mm256_max_ps(top, x);
    const __m256 finite = _mm256_cmp_ps(x, _mm256_set1_ps(-kInf), _CMP_NEQ_OQ);
    bottom = _mm256_min_ps(bottom, _mm256_blendv_ps(_mm256_set1_ps(kInf), x, finite));
  }
  Extremes out{-kInf, kInf, !_mm256_testz_si256(odd, odd)};
  alignas(32) float t[8];
  alignas(32) float b[8];
  _mm256_store_ps(t, top);
  _mm256_store_ps(b, bottom);
  for (int lane = 0; lane < 8; ++lane) {
    out.largest = std::max(out.largest, t[lane]);
    out.smallest = std::min(out.smallest, b[lane]);
  }
  for (; i < end; ++i) {
    out.unordered = out.unordered || is_nan_or_plus_inf(logits[i]);
    if (std::isnan(logits[i])) continue;
    out.largest = std::max(out.largest, logits[i]);
    if (logits[i] != -kInf) out.smallest = std::min(out.smallest, logits[i]);
  }
  return out;
}

__attribute__((target("avx2,fma"))) void NucleusSampler::exps_and_buckets(const float* logits, Share& share,
                                                                          int32_t begin, int32_t end, float largest,
                                                                          float scale) {
  const __m256 vlargest = _mm256_set1_ps(largest);
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 vlast = _mm256_set1_ps(static_cast<float>(kBuckets - 1));
  uint32_t* count = share.count.data();
  int32_t i = begin;
  // A block at a time: its exps back to back, so that the table lookups of
  // one lane group overlap the next, then its keys, then the counts.
  for (; i + kBlock <= end; i += kBlock) {
    __m256d block = _mm256_setzero_pd();
    for (int32_t v = i; v < i + kBlock; v += 8) {
      // The softmax's own subtraction, then the library's expf.
      const __m256 e = expf8(_mm256_sub_ps(_mm256_loadu_ps(logits + v), vlargest));
      _mm256_storeu_ps(exps_.data() + v, e);
      block = _mm256_add_pd(block, widen_sum(e));
    }
    for (int32_t v = i; v < i + kBlock; v += 8) {
      // A -inf logit is +inf below the largest: the last bucket.
      const __m256 x = _mm256_loadu_ps(logits + v);
      const __m256i k = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(_mm256_sub_ps(vlargest, x), vscale), vlast));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(k, k), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(key_.data() + v), _mm256_castsi256_si128(packed));
    }
    for (int32_t v = i; v < i + kBlock; ++v) ++count[key_[static_cast<size_t>(v)]];
    const auto k = static_cast<size_t>(i / kBlock);
    if (k < block_mass_.size()) block_mass_[k] = sum_of(block);
  }
  for (; i < end; ++i) {
    const float e = expf(logits[i] - largest);
    exps_[static_cast<size_t>(i)] = e;
    const auto key = static_cast<uint16_t>(std::min((largest - logits[i]) * scale, static_cast<float>(kBuckets - 1)));
    key_[static_cast<size_t>(i)] = key;
    ++count[key];
  }
}

// Each whole block of the thread's tokens rounded to the spacing of the
// binade its estimated softmax sum starts in (`before` where the share
// begins), and the runs of blocks that can be added at once: one spacing,
// no half-way addend. A block's half-way addends are kept apart, with the
// parity of the units before each in the block, for the sum to round them.
__attribute__((target("avx2,fma"))) void NucleusSampler::block_runs(Share& share, double before, float heavy) {
  share.runs.clear();
  share.block_halfway.clear();
  share.heavy.clear();
  const __m256 vheavy = _mm256_set1_ps(heavy);
  const size_t first = static_cast<size_t>(share.begin / kBlock);
  const size_t end = std::min(static_cast<size_t>(share.end / kBlock), block_mass_.size());
  for (size_t k = first; k < end; ++k) {
    block_scale_[k] = grid_scale(static_cast<float>(before));
    before += block_mass_[k];
    const __m256 scale = _mm256_set1_ps(block_scale_[k]);
    __m256d units = _mm256_setzero_pd();
    __m256 halfway = _mm256_setzero_ps();
    __m256 heavy_lanes = _mm256_setzero_ps();
    for (size_t v = 0; v < kBlock; v += 8) {
      const __m256 e = _mm256_loadu_ps(exps_.data() + k * kBlock + v);
      const Rounded r = round_to_grid(e, scale);
      units = _mm256_add_pd(units, widen_sum(_mm256_andnot_ps(r.halfway, r.units)));
      halfway = _mm256_or_ps(halfway, r.halfway);
      heavy_lanes = _mm256_or_ps(heavy_lanes, _mm256_cmp_ps(e, vheavy, _CMP_GE_OQ));
    }
    if (_mm256_movemask_ps(heavy_lanes) != 0) {
      for (size_t j = k * kBlock; j < (k + 1) * kBlock; ++j) {
        if (exps_[j] >= heavy) share.heavy.push_back({key_[j], exps_[j]});
      }
    }
    block_units_[k] = sum_of(units);
    const bool has_halfway = _mm256_movemask_ps(halfway) != 0;
    block_halfway_[k] = static_cast<uint8_t>(has_halfway);
    if (has_halfway && block_scale_[k] != 0.0f) block_halfway_first_[k] = note_block_halfway(share, k);
    const bool walked = has_halfway || block_scale_[k] == 0.0f;
    BlockRun* last = share.runs.empty() ? nullptr : &share.runs.back();
    if (!walked && last != nullptr && last->clean && last->scale == block_scale_[k]) {
      last->end = k + 1;
      last->units += block_units_[k];
    } else {
      share.runs.push_back({k, k + 1, block_units_[k], block_scale_[k], !walked});
    }
  }
}

// Block k's half-way addends, in token order, appended to the share's list;
// where they begin there. The parity before each is that of the odd units
// of the other lanes before it.
__attribute__((target("avx2,fma"))) uint32_t NucleusSampler::note_block_halfway(Share& share, size_t k) {
  static_assert(kBlock == 64, "a lane mask per block");
  const auto first = static_cast<uint32_t>(share.block_halfway.size());
  const __m256 scale = _mm256_set1_ps(block_scale_[k]);
  uint64_t halfway = 0;
  uint64_t odd = 0;  // lanes of odd units, half-way ones left out
  for (size_t v = 0; v < kBlock; v += 8) {
    const Rounded r = round_to_grid(_mm256_loadu_ps(exps_.data() + k * kBlock + v), scale);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 odd_units =
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_cvtps_epi32(r.units), one), one));
    const auto odd_lanes = static_cast<uint64_t>(_mm256_movemask_ps(_mm256_andnot_ps(r.halfway, odd_units)));
    halfway |= static_cast<uint64_t>(_mm256_movemask_ps(r.halfway)) << v;
    odd |= odd_lanes << v;
  }
  for (uint64_t lanes = halfway; lanes != 0; lanes &= lanes - 1) {
    const int j = std::countr_zero(lanes);
    const float t = exps_[k * kBlock + static_cast<size_t>(j)] * block_scale_[k];
    const auto parity = static_cast<uint8_t>(std::popcount(odd & ((uint64_t{1} << j) - 1)) & 1);
    share.block_halfway.push_back({static_cast<uint32_t>(k), t - 0.5f, parity});
  }
  return first;
}

// The float sum decides every probability's last bit, and so where the
// nucleus ends: a run of blocks at a time where it is exact, then a block at
// a time (its half-way addends rounded to even by the parity before each),
// token by token where neither is.
float NucleusSampler::softmax_sum(int team) {
  float sum = 0.0f;
  const auto add_block = [&](const Share& share, size_t k) {
    // A spacing of 0 is a sum too small to scale: token by token.
    if (block_scale_[k] != 0.0f && block_scale_[k] == grid_scale(sum)) {
      double units = block_units_[k];
      if (block_halfway_[k] != 0) {
        auto at = static_cast<uint64_t>(sum * block_scale_[k]);  // exact: an integer below 2^24
        for (size_t h = block_halfway_first_[k]; h < share.block_halfway.size() && share.block_halfway[h].block == k;
             ++h) {
          const BlockHalfway& half = share.block_halfway[h];
          const auto floor = static_cast<uint64_t>(half.floor);
          // The sum before it: where the block began, the units before it, the ones rounded so far.
          const uint64_t odd = (at + half.parity_before + floor) & 1u;  // ties to even
          at += floor + odd;
          units += static_cast<double>(floor + odd);
        }
      }
      if (const auto next = after_run(sum, units, std::numeric_limits<double>::infinity())) {
        sum = *next;
        return;
      }
    }
    for (size_t j = 0; j < kBlock; ++j) sum += exps_[k * kBlock + j];
  };
  for (int t = 0; t < team; ++t) {
    const Share& share = shares_[static_cast<size_t>(t)];
    for (const BlockRun& run : share.runs) {
      if (run.clean && run.scale == grid_scale(sum)) {
        if (const auto next = after_run(sum, run.units, std::numeric_limits<double>::infinity())) {
          sum = *next;
          continue;
        }
      }
      for (size_t k = run.first; k < run.end; ++k) add_block(share, k);
    }
  }
  for (size_t i = block_mass_.size() * kBlock; i < exps_.size(); ++i) sum += exps_[i];
  return sum;
}

// The softmax sum from the blocks' sums in double.
double NucleusSampler::estimated_softmax_sum() const {
  double sum = mass_of_blocks(0, block_mass_.size());
  for (size_t i = block_mass_.size() * kBlock; i < exps_.size(); ++i) sum += static_cast<double>(exps_[i]);
  return sum;
}

// The blocks' sums [first, end), in any order.
__attribute__((target("avx2,fma"))) double NucleusSampler::mass_of_blocks(size_t first, size_t end) const {
  __m256d a = _mm256_setzero_pd();
  __m256d b = _mm256_setzero_pd();
  size_t k = first;
  for (; k + 8 <= end; k += 8) {
    a = _mm256_add_pd(a, _mm256_loadu_pd(block_mass_.data() + k));
    b = _mm256_add_pd(b, _mm256_loadu_pd(block_mass_.data() + k + 4));
  }
  double sum = sum_of(_mm256_add_pd(a, b));
  for (; k < end; ++k) sum += block_mass_[k];
  return sum;
}

// The running sum of probabilities estimated from the buckets' masses: a
// bucket where it may leave its binade, start from nothing or reach top-p is
// added one by one; the others are rounded to the spacing of the binade it
// is estimated to be in. Weights are taken up to the last bucket the
// estimate says can hold the cut.
void NucleusSampler::plan_buckets(double sum, float scale, int team) {
  const double top_p = static_cast<double>(top_p_);
  double at = 0.0;
  weighed_up_to_ = kBuckets - 1;
  // The heavy tokens by bucket, each weighed as it is.
  heavy_.clear();
  for (int t = 0; t < team; ++t) {
    const auto& list = shares_[static_cast<size_t>(t)].heavy;
    heavy_.insert(heavy_.end(), list.begin(), list.end());
  }
  const auto heavy = static_cast<float>(sum * kHeavy);
  for (size_t i = block_mass_.size() * kBlock; i < exps_.size(); ++i) {
    if (exps_[i] >= heavy) heavy_.push_back({key_[i], exps_[i]});
  }
  std::sort(heavy_.begin(), heavy_.end(), [](const Heavy& x, const Heavy& y) { return x.bucket < y.bucket; });
  auto next_heavy = heavy_.begin();
  // The other tokens of a bucket as if they all stood at its middle: exp(−(b + ½) / scale).
  const double step = std::exp(-1.0 / static_cast<double>(scale));
  double middle = std::exp(-0.5 / static_cast<double>(scale));
  const double per_sum = 1.0 / sum;
  for (uint32_t b = 0; b < kBuckets; ++b, middle *= step) {
    if (count_[b] == 0) continue;
    double mass = 0.0;
    uint32_t light = count_[b];
    for (; next_heavy != heavy_.end() && next_heavy->bucket == b; ++next_heavy, --light) {
      mass += static_cast<double>(next_heavy->e);
    }
    mass += light * middle;
    const double next = at + mass * per_sum;
    const auto low = static_cast<float>(at * (1.0 - kEstimateSlack));
    const auto high = static_cast<float>(next * (1.0 + kEstimateSlack));
    const bool edge = low < kSmallestGridSum || binade_of(low) != binade_of(high) ||
                      (static_cast<double>(low) <= top_p && static_cast<double>(high) >= top_p);
    if (edge) {
      one_by_one_[b] = 1;
    } else {
      bucket_scale_[b] = grid_scale(static_cast<float>(at));
    }
    // Nothing past the first bucket that cannot hold the cut is needed.
    if (static_cast<double>(low) > top_p) {
      weighed_up_to_ = b;
      return;
    }
    at = next;
  }
}

// Per bucket of the thread's tokens: the probabilities rounded to the
// planned spacing, whether one fell half-way, the draw's weights, and the
// tokens of the buckets added one by one.
void NucleusSampler::start_bucket_sums(Share& share) const {
  // Buckets past the last weighed one only ever take zeros (their spacing
  // and weights are 0), so the zeros left there stay.
  share.rounding.resize(kBuckets);
  std::fill_n(share.rounding.begin(), weighed_up_to_ + 1, Rounding{0.0, 0.0});
  share.gathered.clear();
  share.halfway.clear();
}

__attribute__((target("avx2,fma"))) void NucleusSampler::bucket_sums(const float* logits, Share& share, int32_t begin,
                                                                     int32_t end, float sum, float top) {
  Rounding* rounding = share.rounding.data();
  const __m256 vsum = _mm256_set1_ps(sum);
  const __m256 vtemperature = _mm256_set1_ps(temperature_);
  const __m256 vtop = _mm256_set1_ps(top);
  const __m256i vweighed_end = _mm256_set1_epi32(static_cast<int>(weighed_up_to_) + 1);
  // A block at a time: the lanes' arithmetic back to back, so that the
  // table lookups of one lane group overlap the next, then the additions
  // into the buckets.
  constexpr int kGroups = kBlock / 8;
  alignas(32) int32_t keys[kBlock];
  alignas(32) float units[kBlock];
  alignas(32) float weights[kBlock];
  int weighed_lanes[kGroups];
  int rare_lanes[kGroups];  // a half-way probability, or a bucket added one by one (spacing 0)
  int32_t i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    bool any_rare = false;
    for (int g = 0; g < kGroups; ++g) {
      const int32_t at = i + 8 * g;
      const __m256i k = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key_.data() + at)));
      // Past the last bucket that can hold the cut nothing is needed.
      const __m256 weighed = _mm256_castsi256_ps(_mm256_cmpgt_epi32(vweighed_end, k));
      weighed_lanes[g] = _mm256_movemask_ps(weighed);
      rare_lanes[g] = 0;
      if (weighed_lanes[g] == 0) continue;
      const __m256 scale = _mm256_i32gather_ps(bucket_scale_.data(), k, 4);
      const Rounded r = round_to_grid(_mm256_div_ps(_mm256_loadu_ps(exps_.data() + at), vsum), scale);
      // The temperature's division and the dist sampler's subtraction, then expf.
      const __m256 l = _mm256_loadu_ps(logits + at);
      const __m256 w = _mm256_and_ps(expf8(_mm256_sub_ps(_mm256_div_ps(l, vtemperature), vtop)), weighed);
      _mm256_store_si256(reinterpret_cast<__m256i*>(keys + 8 * g), k);
      // A half-way probability's units wait for the parity before it.
      _mm256_store_ps(units + 8 * g, _mm256_andnot_ps(r.halfway, r.units));
      _mm256_store_ps(weights + 8 * g, w);
      const int one_by_one = _mm256_movemask_ps(_mm256_cmp_ps(scale, _mm256_setzero_ps(), _CMP_EQ_OQ));
      rare_lanes[g] = (_mm256_movemask_ps(r.halfway) | one_by_one) & weighed_lanes[g];
      any_rare = any_rare || rare_lanes[g] != 0;
    }
    for (int g = 0; g < kGroups; ++g) {
      if (weighed_lanes[g] == 0) continue;
      for (int j = 8 * g; j < 8 * g + 8; ++j) {
        Rounding& into = rounding[keys[j]];
        into.units += units[j];
        into.weight += weights[j];
      }
    }
    if (!any_rare) continue;
    for (int g = 0; g < kGroups; ++g) {
      for (int j = 0; j < 8; ++j) {
        if ((rare_lanes[g] & (1 << j)) == 0) continue;
        const int32_t at = i + 8 * g + j;
        if (bucket_scale_[key_[static_cast<size_t>(at)]] == 0.0f) {
          share.gathered.push_back(entry_of(logits, at));
        } else {
          mark_halfway(logits, share, at, sum);
        }
      }
    }
  }
  for (; i < end; ++i) {
    const size_t b = key_[static_cast<size_t>(i)];
    if (b > weighed_up_to_) continue;
    const float t = exps_[static_cast<size_t>(i)] / sum * bucket_scale_[b];
    const float r = std::nearbyint(t);
    if (std::fabs(t - r) == 0.5f && bucket_scale_[b] != 0.0f) {
      mark_halfway(logits, share, i, sum);
    } else {
      rounding[b].units += r;
    }
    rounding[b].weight += expf(logits[i] / temperature_ - top);
    if (bucket_scale_[b] == 0.0f) share.gathered.push_back(entry_of(logits, i));
  }
}

NucleusSampler::Entry NucleusSampler::entry_of(const float* logits, int32_t i) const {
  const auto t = static_cast<size_t>(i);
  return {order_of(logits[i], i), exps_[t], key_[t]};
}

// Calls `visit(i)` for each token i in [begin, end) whose bucket is one of
// the few in `buckets`, in order.
template <typename Visit>
void NucleusSampler::for_each_in(int32_t begin, int32_t end, const std::vector<uint32_t>& buckets, Visit visit) const {
  if (buckets.empty() || end <= begin) return;
  KeySet(buckets).for_each_match(key_.data() + begin, static_cast<size_t>(end - begin),
                                 [&](size_t j) { visit(begin + static_cast<int32_t>(j)); });
}

void NucleusSampler::gather(const float* logits, int32_t begin, int32_t end, const std::vector<uint32_t>& buckets,
                            std::vector<Entry>& out) const {
  for_each_in(begin, end, buckets, [&](int32_t i) { out.push_back(entry_of(logits, i)); });
}

// A probability that falls exactly half-way between two spacings: the float
// sum rounds it to the even neighbour, so the tokens before it in its bucket
// decide, by the parity of their units.
void NucleusSampler::mark_halfway(const float* logits, Share& share, int32_t i, float sum) {
  const auto t = static_cast<size_t>(i);
  const uint32_t b = key_[t];
  share.halfway.push_back({order_of(logits[i], i), b, exps_[t] / sum * bucket_scale_[b] - 0.5f});
  std::atomic_ref<uint8_t>(halfway_bucket_[b]).store(1, std::memory_order_relaxed);
}

// Every thread's half-way probabilities in llama.cpp's order, and for each
// the parity of this thread's units before it in its bucket.
__attribute__((target("avx2,fma"))) void NucleusSampler::halfway_parities(const float* logits, Share& share, float sum,
                                                                          int team) {
  share.all_halfway.clear();
  for (int t = 0; t < team; ++t) {
    const auto& list = shares_[static_cast<size_t>(t)].halfway;
    share.all_halfway.insert(share.all_halfway.end(), list.begin(), list.end());
  }
  share.parity.assign(share.all_halfway.size(), 0);
  if (share.all_halfway.empty()) return;
  sort_in_order(share.all_halfway.begin(), share.all_halfway.end());
  const auto by_bucket = [](const Halfway& x, uint32_t bucket) { return x.bucket < bucket; };
  const auto add = [&](int32_t i) {
    const auto at = static_cast<size_t>(i);
    const uint32_t b = key_[at];
    const float v = exps_[at] / sum * bucket_scale_[b];
    const float units = std::nearbyint(v);
    if (std::fabs(v - units) == 0.5f) return;  // half-way itself
    const uint64_t order = order_of(logits[i], i);
    const auto odd = static_cast<uint8_t>(static_cast<uint32_t>(units) & 1u);
    for (auto h = std::lower_bound(share.all_halfway.begin(), share.all_halfway.end(), b, by_bucket);
         h != share.all_halfway.end() && h->bucket == b; ++h) {
      if (order < h->order) share.parity[static_cast<size_t>(h - share.all_halfway.begin())] ^= odd;
    }
  };
  std::vector<uint32_t>& buckets = share.halfway_buckets;
  buckets.clear();
  for (const Halfway& h : share.all_halfway) {
    if (buckets.empty() || buckets.back() != h.bucket) buckets.push_back(h.bucket);
  }
  for_each_in(share.begin, share.end, buckets, add);
}

// The units bucket `b` adds to `running` (spacing 1 / `scale`) with its
// half-way probabilities rounded as the float sum rounds them. Equal logits
// have equal probabilities, so whichever of them llama.cpp's sort puts first
// the sums come out the same.
double NucleusSampler::units_with_halfway(uint32_t b, float running, float scale, int team) const {
  const auto& all = shares_[0].all_halfway;
  const auto by_bucket = [](const Halfway& x, uint32_t bucket) { return x.bucket < bucket; };
  const auto first = std::lower_bound(all.begin(), all.end(), b, by_bucket);
  auto at = static_cast<uint64_t>(running * scale);  // exact: an integer below 2^24
  double added = 0.0;
  for (auto h = first; h != all.end() && h->bucket == b; ++h) {
    const auto j = static_cast<size_t>(h - all.begin());
    uint32_t before = 0;  // the parity of the other units before it
    for (int t = 0; t < team; ++t) before ^= shares_[static_cast<size_t>(t)].parity[j];
    const auto floor = static_cast<uint64_t>(h->floor);
    const uint64_t units = floor + ((at + before + floor) & 1u);  // ties to even
    at += units;
    added += static_cast<double>(units);
  }
  return units_[b] + added;
}

// Where each bucket added one by one starts among all gathered tokens.
void NucleusSampler::place_walked_buckets() {
  walked_.clear();
  size_t at = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    if (one_by_one_[b] == 0 || count_[b] == 0) continue;
    walked_.push_back(b);
    serial_start_[b] = at;
    at += count_[b];  // every token of such a bucket is gathered
  }
  serial_.resize(at);
}

// Bucket `b`'s gathered tokens from each thread's list (each in llama.cpp's
// order), merged into that order at `out`: the least of the lists' heads
// each time, as there are only a few lists.
void NucleusSampler::merge_bucket(uint32_t b, int team, Entry* out) const {
  struct Range {
    const Entry* at;
    const Entry* end;
  };
  std::array<Range, 64> ranges;
  size_t live = 0;
  const auto by_bucket = [](const Entry& x, uint32_t bucket) { return x.bucket < bucket; };
  for (int t = 0; t < team; ++t) {
    const auto& list = shares_[static_cast<size_t>(t)].gathered;
    const auto first = std::lower_bound(list.begin(), list.end(), b, by_bucket);
    const auto last = std::find_if(first, list.end(), [b](const Entry& x) { return x.bucket != b; });
    if (first != last) ranges[live++] = {&*first, &*first + (last - first)};
  }
  while (live > 0) {
    // Without branches: which head is least is as good as random.
    size_t least = 0;
    uint64_t best = ranges[0].at->order;
    for (size_t r = 1; r < live; ++r) {
      const uint64_t order = ranges[r].at->order;
      const bool less = order < best;
      best = less ? order : best;
      least = less ? r : least;
    }
    *out++ = *ranges[least].at++;
    if (ranges[least].at == ranges[least].end) ranges[least] = ranges[--live];
  }
}

// The threads' sums for a share of the buckets, and the runs there that
// the running sum can cross at once: buckets of one planned spacing, none
// added one by one or holding a half-way addend. Only buckets up to the last
// weighed one take part.
void NucleusSampler::add_up_buckets(Share& share, int thread, int team) {
  share.bucket_runs.clear();
  const uint32_t used = weighed_up_to_ + 1;
  const uint32_t per = (used + static_cast<uint32_t>(team) - 1) / static_cast<uint32_t>(team);
  const uint32_t first = std::min(used, per * static_cast<uint32_t>(thread));
  const uint32_t end = std::min(used, first + per);
  for (uint32_t b = first; b < end; ++b) {
    double units = 0.0;
    double weight = 0.0;
    for (int t = 0; t < team; ++t) {
      const Rounding& r = shares_[static_cast<size_t>(t)].rounding[b];
      units += r.units;
      weight += r.weight;
    }
    units_[b] = units;
    weights_[b] = weight;
    if (count_[b] == 0) continue;
    BucketRun* last = share.bucket_runs.empty() ? nullptr : &share.bucket_runs.back();
    const bool walked = one_by_one_[b] != 0 || halfway_bucket_[b] != 0;
    if (!walked && last != nullptr && !last->walked && last->scale == bucket_scale_[b]) {
      last->end = b + 1;
      last->units += units;
      last->weight += weight;
      last->count += count_[b];
    } else {
      share.bucket_runs.push_back({b, b + 1, units, weight, count_[b], bucket_scale_[b], walked});
    }
  }
}

// The running sum of the probabilities in descending order, as llama.cpp's
// top-p adds them, to the first that reaches top-p: a run of buckets at a
// time where that is exact, else a bucket at a time, else token by token.
bool NucleusSampler::find_cut(const float* logits, float sum, int team) {
  float running = 0.0f;
  size_t before = 0;  // tokens of the buckets so far
  std::vector<Entry> fetched;
  // The cut in bucket `b`, if there; nothing when the sum passed it.
  const auto add_bucket = [&](uint32_t b) -> std::optional<bool> {
    if (one_by_one_[b] == 0 && bucket_scale_[b] == grid_scale(running)) {
      const double units = halfway_bucket_[b] != 0 ? units_with_halfway(b, running, bucket_scale_[b], team) : units_[b];
      if (const auto next = after_run(running, units, static_cast<double>(top_p_))) {
        running = *next;
        before += count_[b];
        return std::nullopt;
      }
    }
    // The estimate missed this bucket: its tokens are fetched now.
    if (one_by_one_[b] == 0) fetched = tokens_of(logits, b);
    const Entry* list = one_by_one_[b] != 0 ? serial_.data() + serial_start_[b] : fetched.data();
    for (size_t j = 0; j < count_[b]; ++j) {
      running += list[j].e / sum;
      if (running < top_p_) continue;
      // An equal logit just past the cut: which of them is kept is llama.cpp's
      // sort's choice, but they weigh the same; only a draw among them needs
      // that order (draw_in_bucket).
      cut_tied_ = j + 1 < count_[b] && logit_of(list[j + 1].order) == logit_of(list[j].order);
      cut_bucket_ = b;
      kept_ = before + j + 1;
      whole_cut_bucket_ = false;
      kept_tail_.assign(list, list + j + 1);
      return true;
    }
    before += count_[b];
    return std::nullopt;
  };
  runs_.clear();
  for (int t = 0; t < team; ++t) {
    const auto& runs = shares_[static_cast<size_t>(t)].bucket_runs;
    runs_.insert(runs_.end(), runs.begin(), runs.end());
  }
  for (size_t r = 0; r < runs_.size(); ++r) {
    const BucketRun& run = runs_[r];
    if (!run.walked && run.scale == grid_scale(running)) {
      if (const auto next = after_run(running, run.units, static_cast<double>(top_p_))) {
        running = *next;
        before += run.count;
        continue;
      }
    }
    for (uint32_t b = run.first; b < run.end; ++b) {
      if (count_[b] == 0) continue;
      if (const auto decided = add_bucket(b)) {
        cut_run_ = r;
        return *decided;
      }
    }
  }
  // The estimate put the cut too early: no weights past the last weighed bucket.
  for (uint32_t b = weighed_up_to_ + 1; b < kBuckets; ++b) {
    if (count_[b] != 0) return false;
  }
  // The sum never reached top-p: everything is kept.
  cut_bucket_ = runs_.empty() ? 0 : runs_.back().end - 1;
  while (cut_bucket_ > 0 && count_[cut_bucket_] == 0) --cut_bucket_;
  cut_run_ = runs_.empty() ? 0 : runs_.size() - 1;
  kept_ = exps_.size();
  whole_cut_bucket_ = true;
  cut_tied_ = false;
  return true;
}

std::vector<NucleusSampler::Entry> NucleusSampler::tokens_of(const float* logits, uint32_t b) const {
  std::vector<Entry> out;
  out.reserve(count_[b]);
  gather(logits, 0, static_cast<int32_t>(key_.size()), {b}, out);
  sort_in_order(out.begin(), out.end());
  return out;
}

// The draw's weights summed per bucket, and the bucket where the drawn share
// falls, taken only with a margin for the order the sums were taken in
// (llama.cpp adds them in double, token by token, in sorted order).
bool NucleusSampler::choose_draw_bucket(float top, double u) {
  if (runs_.empty()) return false;
  // Only the cut bucket's kept part is weighed anew.
  if (!whole_cut_bucket_) {
    double w = 0.0;
    for (const Entry& x : kept_tail_) w += expf(logit_of(x.order) / temperature_ - top);
    weights_[cut_bucket_] = w;
  }
  // The runs before the cut's whole, then its own up to the cut bucket.
  const auto weight_of = [&](size_t r) {
    if (r < cut_run_) return runs_[r].weight;
    double w = 0.0;
    for (uint32_t b = runs_[r].first; b <= cut_bucket_; ++b) w += weights_[b];
    return w;
  };
  double total = 0.0;
  for (size_t r = 0; r <= cut_run_; ++r) total += weight_of(r);
  draw_target_ = total * u;
  draw_margin_ = static_cast<double>(kept_ + 2) * 0x1p-50 * total;
  double before = 0.0;
  size_t r = 0;
  while (r < cut_run_ && before + runs_[r].weight < draw_target_ - draw_margin_) before += runs_[r++].weight;
  uint32_t b = runs_[r].first;
  while (b < cut_bucket_ && before + weights_[b] < draw_target_) before += weights_[b++];
  if (draw_target_ - before <= draw_margin_ || before + weights_[b] - draw_target_ <= draw_margin_) return false;
  draw_bucket_ = b;
  draw_before_ = before;
  draw_gather_ = !(b == cut_bucket_ && !whole_cut_bucket_) && one_by_one_[b] == 0;
  return true;
}

// The token at the drawn place within its bucket, in llama.cpp's order.
std::optional<llama_token> NucleusSampler::draw_in_bucket(const float* logits, float top, int team) {
  const uint32_t b = draw_bucket_;
  std::vector<Entry> fetched;
  const Entry* list = nullptr;
  size_t size = 0;
  if (b == cut_bucket_ && !whole_cut_bucket_) {
    list = kept_tail_.data();
    size = kept_tail_.size();
  } else if (!draw_gather_) {
    list = serial_.data() + serial_start_[b];
    size = count_[b];
  } else {
    size_t total = 0;
    for (int t = 0; t < team; ++t) total += shares_[static_cast<size_t>(t)].gathered.size();
    fetched.resize(total);
    merge_bucket(b, team, fetched.data());
    list = fetched.data();
    size = fetched.size();
  }
  double reached = draw_before_;
  for (size_t j = 0; j < size; ++j) {
    const double w = expf(logit_of(list[j].order) / temperature_ - top);
    if (reached + w < draw_target_) {
      reached += w;
      continue;
    }
    const bool near = draw_target_ - reached <= draw_margin_ || reached + w - draw_target_ <= draw_margin_;
    if (near) return std::nullopt;
    const float logit = logit_of(list[j].order);
    const bool tied = (j > 0 && logit_of(list[j - 1].order) == logit) ||
                      (j + 1 < size && logit_of(list[j + 1].order) == logit) ||
                      (list == kept_tail_.data() && j + 1 == size && cut_tied_);
    if (!tied) return id_of(list[j].order);
    // Equal logits: which of them stands at the drawn place is llama.cpp's
    // sort's choice, so its sort is run on what it would have sorted there.
    size_t first = j;
    while (first > 0 && logit_of(list[first - 1].order) == logit) --first;
    const auto in_order = llama_order_of_equals(logits, logit);
    if (!in_order || j - first >= in_order->size()) return std::nullopt;
    return (*in_order)[j - first];
  }
  return std::nullopt;  // not reached: the bucket's weights add up past the target
}

namespace {

// llama.cpp's 128 buckets of logits [0, n) eight at a time, with its own
// arithmetic both unfused and fused: how many were done (a multiple of
// eight), or -1 where the two differ.
__attribute__((target("avx2,fma"))) int32_t llama_buckets_of(const float* logits, int32_t n, float scale, float inter,
                                                            uint8_t* bucket, int* histogram) {
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 vinter = _mm256_set1_ps(inter);
  const __m256i last = _mm256_set1_epi32(127);
  __m256i differ = _mm256_setzero_si256();
  alignas(32) int32_t lanes[8];
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(logits + i);
    // Out of range (a -inf logit, say) both give INT_MIN, as llama.cpp's int(x) does.
    const __m256i plain = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(vscale, v), vinter));
    const __m256i fused = _mm256_cvttps_epi32(_mm256_fmadd_ps(vscale, v, vinter));
    differ = _mm256_or_si256(differ, _mm256_xor_si256(plain, fused));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_min_epi32(_mm256_max_epi32(plain, _mm256_setzero_si256()), last));
    for (int j = 0; j < 8; ++j) {
      bucket[i + j] = static_cast<uint8_t>(lanes[j]);
      ++histogram[lanes[j]];
    }
  }
  return _mm256_testz_si256(differ, differ) ? i : -1;
}

}  // namespace

// The tokens whose logit is `logit`, in the order llama.cpp's top-p leaves
// them: it sorts the list by 128 buckets of the logit over [-10, 10], each
// filled in token order, then each bucket with std::sort, the last one it
// needs with std::partial_sort; first for the best 256, and again for the
// whole list when the nucleus holds more. Nothing where a logit lies so near
// a bucket's edge that the bucket depends on how the compiler rounded
// llama.cpp's own arithmetic.
std::optional<std::vector<llama_token>> NucleusSampler::llama_order_of_equals(const float* logits, float logit) const {
  constexpr int kLlamaBuckets = 128;
  constexpr float kLow = -10.0f;
  constexpr float kHigh = 10.0f;
  constexpr float kScale = kLlamaBuckets / (kHigh - kLow);
  constexpr float kInter = -kLow * kScale;
  const auto n = static_cast<int32_t>(exps_.size());
  // llama.cpp's int(x) on x86: out of range (a -inf logit, say) it gives INT_MIN.
  const auto truncated = [](float x) {
    return x >= -0x1p31f && x < 0x1p31f ? static_cast<int>(x) : std::numeric_limits<int>::min();
  };
  const auto bucket_of = [&](float v) -> std::optional<int> {
    const int plain = truncated(kScale * v + kInter);
    const int fused = truncated(std::fma(kScale, v, kInter));
    if (plain != fused) return std::nullopt;
    return std::clamp(plain, 0, kLlamaBuckets - 1);
  };
  std::vector<int> histogram(kLlamaBuckets, 0);
  std::vector<uint8_t> bucket(static_cast<size_t>(n));
  const int32_t done = llama_buckets_of(logits, n, kScale, kInter, bucket.data(), histogram.data());
  if (done < 0) return std::nullopt;
  for (int32_t i = done; i < n; ++i) {
    const auto b = bucket_of(logits[i]);
    if (!b) return std::nullopt;
    bucket[static_cast<size_t>(i)] = static_cast<uint8_t>(*b);
    ++histogram[static_cast<size_t>(*b)];
  }
  // The first sort keeps the best 256; past them llama.cpp sorts everything.
  const int wanted = kept_ <= 256 ? 256 : n;
  int have = 0;
  int last = kLlamaBuckets - 1;
  for (; last >= 0; --last) {
    have += histogram[static_cast<size_t>(last)];
    if (have >= wanted) break;
  }
  last = std::max(last, 0);
  const int target = *bucket_of(logit);
  if (target < last) return std::nullopt;  // not sorted by llama.cpp: not kept
  int before = 0;  // the entries of the buckets above the target's
  for (int b = kLlamaBuckets - 1; b > target; --b) before += histogram[static_cast<size_t>(b)];
  std::vector<llama_token_data> list;
  list.reserve(static_cast<size_t>(histogram[static_cast<size_t>(target)]));
  for (int32_t i = 0; i < n; ++i) {
    if (bucket[static_cast<size_t>(i)] == target) list.push_back({i, logits[i], 0.0f});
  }
  const auto comp = [](const llama_token_data& a, const llama_token_data& b) { return a.logit > b.logit; };
  if (target > last) {
    std::sort(list.begin(), list.end(), comp);
  } else {
    std::partial_sort(list.begin(), list.begin() + (wanted - before), list.end(), comp);
    list.resize(static_cast<size_t>(wanted - before));
  }
  std::vector<llama_token> out;
  for (const llama_token_data& x : list) {
    if (x.logit == logit) out.push_back(x.id);
  }
  return out;
}

size_t NucleusSampler::keep_as_llama_does(const float* logits, int32_t n) {
  llama_list_.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) llama_list_[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
  llama_token_data_array list{llama_list_.data(), llama_list_.size(), -1, false};
  llama_sampler_apply(llama_top_p_.get(), &list);
  return list.size;
}

// llama.cpp's temperature, then its dist sampler: weights from the largest,
// their sum in double, the first to reach u of it.
size_t NucleusSampler::draw_from(llama_token_data* list, size_t size, bool sorted, float temperature, double u) {
  if (size <= 1) return 0;
  for (size_t i = 0; i < size; ++i) list[i].logit /= temperature;
  float largest = list[0].logit;
  for (size_t i = 1; i < size && !sorted; ++i) largest = std::max(largest, list[i].logit);
  double total = 0.0;
  for (size_t i = 0; i < size; ++i) {
    list[i].p = expf(list[i].logit - largest);
    total += list[i].p;
  }
  const double target = total * u;
  double running = 0.0;
  for (size_t i = 0; i < size; ++i) {
    running += list[i].p;
    if (running >= target) return i;
  }
  return size - 1;
}

}  // namespace ardvex::llamacpp
