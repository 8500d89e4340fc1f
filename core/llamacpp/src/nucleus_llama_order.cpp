#include "nucleus.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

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
std::optional<std::vector<llama_token>> NucleusSampler::llama_order_of_equals(const float* logits, float logit) {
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
  sorted_ += list.size();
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
