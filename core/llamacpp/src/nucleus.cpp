#include "nucleus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <omp.h>

#include "libm_expf.hpp"

namespace ardvex::llamacpp {

namespace {

// llama.cpp's top-p sorts lists this short in place; its order is then the one to keep.
constexpr int32_t kShortList = 1024;
// Buckets of the logit's distance below the largest, spread over the
// logits' range up to kSpan; the last also holds everything further down.
constexpr uint32_t kBuckets = 2048;
constexpr float kSpan = 64.0f;
// Tokens per step of the softmax sum; also what a thread's share is a multiple of.
constexpr int32_t kBlock = 64;
// Below this a running sum's spacing is too fine to scale into a float.
constexpr float kSmallestGridSum = 0x1p-100f;
// Fewer tokens than this per thread cost more to share out than they save.
constexpr int32_t kTokensPerThread = 16384;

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

// A float running sum that stays in the binade [2^m, 2^(m+1)) rounds each
// addend to the binade's spacing 2^(m-23), to nearest; unless an addend lies
// exactly half-way (then the sum's own last bit decides), the run adds up to
// the same float in any order. GridRun adds the rounded addends as integers.
class GridRun {
 public:
  __attribute__((target("avx2,fma"))) explicit GridRun(int m)
      : m_(m), scale_(_mm256_set1_ps(power_of_two(23 - m))) {}

  __attribute__((target("avx2,fma"))) void add(__m256 v) {
    const __m256 t = _mm256_mul_ps(v, scale_);  // exact: a power of two
    const __m256 r = _mm256_round_ps(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 off = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(t, r));
    halfway_ = _mm256_or_ps(halfway_, _mm256_cmp_ps(off, _mm256_set1_ps(0.5f), _CMP_EQ_OQ));
    low_ = _mm256_add_pd(low_, _mm256_cvtps_pd(_mm256_castps256_ps128(r)));
    high_ = _mm256_add_pd(high_, _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1)));
  }

  // The sum after adding the run to `from` (within the binade), or nothing
  // when an addend lay half-way or the sum would reach `limit` or leave the
  // binade.
  __attribute__((target("avx2,fma"))) std::optional<float> after(float from, double limit) const {
    if (_mm256_movemask_ps(halfway_) != 0) return std::nullopt;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(low_, high_));
    const double units = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);  // integers below 2^53: exact
    const double next = static_cast<double>(from) + units * power_of_two_d(m_ - 23);
    if (next >= power_of_two_d(m_ + 1) || next >= limit) return std::nullopt;
    return static_cast<float>(next);
  }

 private:
  int m_;
  __m256 scale_;
  __m256 halfway_ = _mm256_setzero_ps();
  __m256d low_ = _mm256_setzero_pd();
  __m256d high_ = _mm256_setzero_pd();
};

// Lanes [0, count) set, for the last step over a bucket.
__attribute__((target("avx2,fma"))) __m256i first_lanes(uint32_t count) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<uint32_t>(count, 8))), lane);
}

__attribute__((target("avx2,fma"))) double sum_of(__m256d a) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, a);
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Offsets of eight consecutive entries' fields, in floats.
__attribute__((target("avx2,fma"))) __m256i entry_stride() { return _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28); }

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
  if (n > kShortList && libm_expf_lanes_usable()) {
    if (const auto token = pick_by_buckets(logits, n, u, threads)) return *token;
  }
  if (n > kShortList) ++handed_over_;
  const size_t kept = keep_as_llama_does(logits, n);
  return llama_list_[draw_from(llama_list_.data(), kept, temperature_, u)].id;
}

std::optional<llama_token> NucleusSampler::pick_by_buckets(const float* logits, int32_t n, double u, int threads) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const size_t size = static_cast<size_t>(n);
  const int team_limit = std::clamp(std::min(threads, n / kTokensPerThread), 1, 64);
  extremes_.resize(static_cast<size_t>(team_limit));
  exps_.resize(size);
  key_.resize(size);
  counts_.assign(static_cast<size_t>(team_limit) * kBuckets, 0);
  start_.resize(kBuckets + 1);
  entries_.resize(size + 8);

  bool decided_here = true;
  float largest = -kInf;
  float scale = 0.0f;
  float sum = 0.0f;
  // One team for every pass over the vocabulary; what must follow token
  // order or bucket order runs on one thread between them.
#pragma omp parallel num_threads(team_limit)
  {
    const int team = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const auto [begin, end] = share_of(n, thread, team);
    extremes_[static_cast<size_t>(thread)] = scan(logits, begin, end);
#pragma omp barrier
#pragma omp single
    {
      float smallest = kInf;
      for (int t = 0; t < team; ++t) {
        const Extremes& x = extremes_[static_cast<size_t>(t)];
        decided_here = decided_here && !x.unordered;
        largest = std::max(largest, x.largest);
        smallest = std::min(smallest, x.smallest);
      }
      // No allowed token, or all allowed ones equal: their order is llama.cpp's.
      decided_here = decided_here && largest != -kInf && largest > smallest;
      if (decided_here) scale = static_cast<float>(kBuckets - 1) / std::min(largest - smallest, kSpan);
    }
    uint32_t* counts = counts_.data() + static_cast<size_t>(thread) * kBuckets;
    if (decided_here) {
      exps_and_buckets(logits, begin, end, largest, scale, counts);
#pragma omp barrier
#pragma omp single
      {
        sum = softmax_sum();
        // Each thread's tokens of a bucket follow the earlier threads' ones,
        // so that every bucket holds its tokens in token order.
        uint32_t at = 0;
        for (uint32_t b = 0; b < kBuckets; ++b) {
          start_[b] = at;
          for (int t = 0; t < team; ++t) {
            uint32_t& c = counts_[static_cast<size_t>(t) * kBuckets + b];
            const uint32_t here = c;
            c = at;
            at += here;
          }
        }
        start_[kBuckets] = at;
      }
      fill_buckets(logits, begin, end, counts);
#pragma omp barrier
#pragma omp single
      decided_here = find_cut(sum);
      if (decided_here) {
        const float top = largest / temperature_;
#pragma omp for schedule(static, 1)
        for (uint32_t b = 0; b <= cut_bucket_; ++b) weight_[b] = bucket_weight(b, top);
      }
    }
  }
  if (!decided_here) return std::nullopt;

  // The bucket where the drawn share falls, taken only with a margin for the
  // order the sums were taken in (llama.cpp adds them in double, token by
  // token, in sorted order).
  const float top = largest / temperature_;
  double total = 0.0;
  for (uint32_t b = 0; b <= cut_bucket_; ++b) total += weight_[b];
  const double target = total * u;
  const double margin = static_cast<double>(kept_ + 2) * 0x1p-50 * total;
  double before = 0.0;
  uint32_t b = 0;
  while (b < cut_bucket_ && before + weight_[b] < target) before += weight_[b++];
  if (target - before <= margin || before + weight_[b] - target <= margin) return std::nullopt;
  if (b != sorted_bucket_) sort_bucket(b);
  double reached = before;
  const uint32_t end = end_of(b);
  for (uint32_t j = start_[b]; j < end; ++j) {
    const Entry& x = entries_[j];
    const double w = expf(x.logit / temperature_ - top);
    if (reached + w < target) {
      reached += w;
      continue;
    }
    const bool near = target - reached <= margin || reached + w - target <= margin;
    // Equal logits: which of them stands at the drawn place is llama.cpp's sort's choice.
    const bool tied = (j > start_[b] && entries_[j - 1].logit == x.logit) ||
                      (j + 1 < end && entries_[j + 1].logit == x.logit);
    if (near || tied) return std::nullopt;
    return x.id;
  }
  return std::nullopt;  // not reached: the bucket's weights add up past the target
}

__attribute__((target("avx2,fma"))) NucleusSampler::Extremes NucleusSampler::scan(const float* logits, int32_t begin,
                                                                                  int32_t end) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  __m256 top = _mm256_set1_ps(-kInf);
  __m256 bottom = _mm256_set1_ps(kInf);
  __m256i odd = _mm256_setzero_si256();
  const __m256i plus_inf = _mm256_set1_epi32(0x7f800000);
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    const __m256 x = _mm256_loadu_ps(logits + i);
    const __m256i bits = _mm256_castps_si256(x);
    const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
    odd = _mm256_or_si256(odd, _mm256_or_si256(_mm256_cmpgt_epi32(magnitude, plus_inf), _mm256_cmpeq_epi32(bits, plus_inf)));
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

__attribute__((target("avx2,fma"))) void NucleusSampler::exps_and_buckets(const float* logits, int32_t begin,
                                                                          int32_t end, float largest, float scale,
                                                                          uint32_t* counts) {
  const __m256 vlargest = _mm256_set1_ps(largest);
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 vlast = _mm256_set1_ps(static_cast<float>(kBuckets - 1));
  alignas(32) int32_t keys[8];
  int32_t i = begin;
  for (; i + 8 <= end; i += 8) {
    const __m256 x = _mm256_loadu_ps(logits + i);
    // The softmax's own subtraction, then the library's expf.
    _mm256_storeu_ps(exps_.data() + i, expf8(_mm256_sub_ps(x, vlargest)));
    // A -inf logit is +inf below the largest: the last bucket.
    const __m256 below = _mm256_min_ps(_mm256_mul_ps(_mm256_sub_ps(vlargest, x), vscale), vlast);
    _mm256_store_si256(reinterpret_cast<__m256i*>(keys), _mm256_cvttps_epi32(below));
    for (int j = 0; j < 8; ++j) {
      key_[static_cast<size_t>(i + j)] = static_cast<uint16_t>(keys[j]);
      ++counts[keys[j]];
    }
  }
  for (; i < end; ++i) {
    exps_[static_cast<size_t>(i)] = expf(logits[i] - largest);
    const auto key = static_cast<uint16_t>(std::min((largest - logits[i]) * scale, static_cast<float>(kBuckets - 1)));
    key_[static_cast<size_t>(i)] = key;
    ++counts[key];
  }
}

// The float sum decides every probability's last bit, and so where the
// nucleus ends; it is added a block at a time where that stays exact.
__attribute__((target("avx2,fma"))) float NucleusSampler::softmax_sum() const {
  const size_t n = exps_.size();
  float sum = 0.0f;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    if (sum >= kSmallestGridSum) {
      GridRun run(binade_of(sum));
      for (size_t v = 0; v < kBlock; v += 8) run.add(_mm256_loadu_ps(exps_.data() + i + v));
      if (const auto next = run.after(sum, std::numeric_limits<double>::infinity())) {
        sum = *next;
        continue;
      }
    }
    for (size_t j = 0; j < kBlock; ++j) sum += exps_[i + j];
  }
  for (; i < n; ++i) sum += exps_[i];
  return sum;
}

void NucleusSampler::fill_buckets(const float* logits, int32_t begin, int32_t end, uint32_t* next) {
  for (int32_t i = begin; i < end; ++i) {
    const size_t t = static_cast<size_t>(i);
    entries_[next[key_[t]]++] = {exps_[t], logits[i], i, 0};
  }
}

// The running sum of the probabilities in descending order, as llama.cpp's
// top-p adds them, to the first that reaches top-p: a bucket at a time where
// that stays exact, one by one in the bucket's sorted order where not.
__attribute__((target("avx2,fma"))) bool NucleusSampler::find_cut(float sum) {
  const __m256 vsum = _mm256_set1_ps(sum);
  const __m256i stride = entry_stride();
  const size_t size = exps_.size();
  float running = 0.0f;
  cut_bucket_ = kBuckets;
  sorted_bucket_ = kBuckets;
  kept_ = size;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    const uint32_t first = start_[b];
    const uint32_t end = start_[b + 1];
    if (first == end) continue;
    if (running >= kSmallestGridSum) {
      GridRun run(binade_of(running));
      for (uint32_t j = first; j < end; j += 8) {
        const __m256 mask = _mm256_castsi256_ps(first_lanes(end - j));
        const __m256 e = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), &entries_[j].e, stride, mask, 4);
        run.add(_mm256_div_ps(e, vsum));
      }
      if (const auto next = run.after(running, static_cast<double>(top_p_))) {
        running = *next;
        continue;
      }
    }
    sort_bucket(b);
    sorted_bucket_ = b;
    for (uint32_t j = first; j < end; ++j) {
      running += entries_[j].e / sum;
      if (running >= top_p_) {
        // An equal logit just past the cut: which of them is kept is llama.cpp's sort's choice.
        if (j + 1 < end && entries_[j + 1].logit == entries_[j].logit) return false;
        cut_bucket_ = b;
        kept_ = j + 1;
        break;
      }
    }
    if (cut_bucket_ != kBuckets) break;
  }
  if (cut_bucket_ == kBuckets) {  // the sum never reached top-p: everything is kept
    cut_bucket_ = kBuckets - 1;
    while (start_[cut_bucket_] == start_[cut_bucket_ + 1]) --cut_bucket_;
  }
  weight_.assign(cut_bucket_ + 1, 0.0);
  return true;
}

uint32_t NucleusSampler::end_of(uint32_t b) const {
  return b == cut_bucket_ ? static_cast<uint32_t>(kept_) : start_[b + 1];
}

// The draw's weights of bucket `b`'s kept tokens, as llama.cpp's temp and
// dist samplers take them: the logit divided by the temperature, less the
// largest divided by it.
__attribute__((target("avx2,fma"))) double NucleusSampler::bucket_weight(uint32_t b, float top) const {
  const __m256i stride = entry_stride();
  const __m256 vtemperature = _mm256_set1_ps(temperature_);
  const __m256 vtop = _mm256_set1_ps(top);
  __m256d acc = _mm256_setzero_pd();
  const uint32_t end = end_of(b);
  for (uint32_t j = start_[b]; j < end; j += 8) {
    const __m256 mask = _mm256_castsi256_ps(first_lanes(end - j));
    const __m256 l = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), &entries_[j].logit, stride, mask, 4);
    const __m256 w = _mm256_and_ps(expf8(_mm256_sub_ps(_mm256_div_ps(l, vtemperature), vtop)), mask);
    acc = _mm256_add_pd(acc, _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(w)),
                                           _mm256_cvtps_pd(_mm256_extractf128_ps(w, 1))));
  }
  return sum_of(acc);
}

void NucleusSampler::sort_bucket(uint32_t b) {
  std::sort(entries_.begin() + start_[b], entries_.begin() + start_[b + 1], [](const Entry& x, const Entry& y) {
    return x.logit > y.logit || (x.logit == y.logit && x.id < y.id);
  });
}

size_t NucleusSampler::keep_as_llama_does(const float* logits, int32_t n) {
  llama_list_.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) llama_list_[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
  llama_token_data_array list{llama_list_.data(), llama_list_.size(), -1, false};
  llama_sampler_apply(llama_top_p_.get(), &list);
  return list.size;
}

// llama.cpp's temperature, then its dist sampler on a sorted list: weights
// from the largest, their sum in double, the first to reach u of it.
size_t NucleusSampler::draw_from(llama_token_data* list, size_t size, float temperature, double u) {
  if (size <= 1) return 0;
  for (size_t i = 0; i < size; ++i) list[i].logit /= temperature;
  const float largest = list[0].logit;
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
