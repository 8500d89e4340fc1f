#include "nucleus.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

namespace ardvex::llamacpp {

namespace {

// llama.cpp's top-p sorts lists this short in place; its order is then the one to keep.
constexpr int32_t kShortList = 1024;
// Buckets of the logit's distance below the largest, over [0, kSpan); the
// last also holds everything further down.
constexpr int kBuckets = 4096;
constexpr float kSpan = 32.0f;

// The seed rule of llama.cpp's dist sampler: its default seed draws a fresh one.
uint32_t rng_seed(uint32_t seed) {
  if (seed != LLAMA_DEFAULT_SEED) return seed;
  std::random_device device;
  if (device.entropy() == 0) {
    return static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }
  return device();
}

// Ascending in the key means descending in the logit.
uint32_t descending_key(float logit) {
  const auto bits = std::bit_cast<uint32_t>(logit);
  const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return ~ascending;
}

bool is_nan_or_plus_inf(float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  return (bits & 0x7fffffffu) > 0x7f800000u || bits == 0x7f800000u;
}

}  // namespace

NucleusSampler::NucleusSampler(float top_p, float temperature, uint32_t seed)
    : top_p_(top_p),
      temperature_(temperature),
      rng_(rng_seed(seed)),
      llama_top_p_(llama_sampler_init_top_p(top_p, 1), llama_sampler_free) {}

llama_token NucleusSampler::pick(const float* logits, int32_t n) {
  if (n <= kShortList) {
    keep_as_llama_does(logits, n);
    return kept_[draw()].id;
  }
  float largest = logits[0];
  bool unordered = false;
  for (int32_t i = 0; i < n; ++i) {
    unordered |= is_nan_or_plus_inf(logits[i]);
    largest = std::max(largest, logits[i]);
  }
  if (unordered || largest == -std::numeric_limits<float>::infinity()) {
    keep_as_llama_does(logits, n);
    return kept_[draw()].id;
  }

  // The softmax as llama.cpp's top-p takes it: the float sum in token order
  // decides every probability's last bit, and so where the nucleus ends.
  exps_.resize(static_cast<size_t>(n));
  bucket_of_.resize(static_cast<size_t>(n));
  count_.assign(kBuckets, 0);
  mass_.assign(kBuckets, 0.0);
  constexpr float scale = static_cast<float>(kBuckets) / kSpan;
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float e = expf(logits[i] - largest);
    exps_[static_cast<size_t>(i)] = e;
    sum += e;
    const float x = (largest - logits[i]) * scale;  // +inf for a -inf logit
    const auto b = static_cast<uint16_t>(x < static_cast<float>(kBuckets - 1) ? x : kBuckets - 1);
    bucket_of_[static_cast<size_t>(i)] = b;
    ++count_[b];
    mass_[b] += e;
  }

  // The buckets the nucleus can reach: once the exact share of the buckets
  // so far passes top-p by more than the float running sum can stray, that
  // sum has passed top-p within them. Each bucket holds a run of the sorted
  // order, as it is a monotone function of the logit.
  int last = kBuckets - 1;
  double share = 0.0;
  uint64_t counted = 0;
  for (int b = 0; b < kBuckets - 1; ++b) {
    share += mass_[static_cast<size_t>(b)];
    counted += count_[static_cast<size_t>(b)];
    if (share / sum >= static_cast<double>(top_p_) + static_cast<double>(counted + 2) * 0x1p-23) {
      last = b;
      break;
    }
  }
  order_.clear();
  for (int32_t i = 0; i < n; ++i) {
    if (bucket_of_[static_cast<size_t>(i)] <= last) {
      order_.push_back(static_cast<uint64_t>(descending_key(logits[i])) << 32 | static_cast<uint32_t>(i));
    }
  }
  radix_sort_order();

  const auto id_at = [&](size_t k) { return static_cast<llama_token>(order_[k] & 0xffffffffu); };
  size_t keep = order_.size();
  bool reached = false;
  float running = 0.0f;
  for (size_t k = 0; k < order_.size(); ++k) {
    running += exps_[static_cast<size_t>(id_at(k))] / sum;
    if (running >= top_p_) {
      keep = k + 1;
      reached = true;
      break;
    }
  }
  if (!reached && order_.size() != static_cast<size_t>(n)) {
    // Not reachable by the bound above; llama.cpp's own sort settles it.
    keep_as_llama_does(logits, n);
    return kept_[draw()].id;
  }
  kept_.resize(keep);
  for (size_t k = 0; k < keep; ++k) kept_[k] = {logits[id_at(k)], id_at(k)};
  const size_t at = draw();
  const float drawn = logits[id_at(at)];  // before the temperature
  const bool tied = (at > 0 && logits[id_at(at - 1)] == drawn) ||
                    (at + 1 < order_.size() && logits[id_at(at + 1)] == drawn);
  if (!tied) return kept_[at].id;
  // Equal logits: which of them stands at the drawn place is llama.cpp's
  // sort's choice. The draw itself is the same, as it sees only the values.
  keep_as_llama_does(logits, n);
  return kept_[std::min(at, kept_.size() - 1)].id;
}

void NucleusSampler::keep_as_llama_does(const float* logits, int32_t n) {
  llama_list_.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) llama_list_[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
  llama_token_data_array list{llama_list_.data(), llama_list_.size(), -1, false};
  llama_sampler_apply(llama_top_p_.get(), &list);
  kept_.resize(list.size);
  for (size_t k = 0; k < list.size; ++k) kept_[k] = {list.data[k].logit, list.data[k].id};
}

// llama.cpp's temperature, then its dist sampler on a sorted list: weights
// from the largest, their sum in double, one uniform draw per pick.
size_t NucleusSampler::draw() {
  std::uniform_real_distribution<double> uniform(0.0f, 1.0f);
  if (kept_.size() <= 1) {
    uniform(rng_);
    return 0;
  }
  for (auto& k : kept_) k.logit /= temperature_;
  const float largest = kept_[0].logit;
  weights_.resize(kept_.size());
  double total = 0.0;
  for (size_t i = 0; i < kept_.size(); ++i) {
    weights_[i] = expf(kept_[i].logit - largest);
    total += weights_[i];
  }
  const double target = total * uniform(rng_);
  double running = 0.0;
  for (size_t i = 0; i < kept_.size(); ++i) {
    running += weights_[i];
    if (running >= target) return i;
  }
  return kept_.size() - 1;
}

// Least significant digit first, so equal keys keep their token order; a
// digit every entry shares is skipped.
void NucleusSampler::radix_sort_order() {
  constexpr std::array<int, 3> kShift = {32, 43, 54};
  constexpr std::array<int, 3> kWidth = {11, 11, 10};
  std::array<std::array<uint32_t, 2048>, 3> histogram{};
  for (const uint64_t v : order_) {
    for (size_t d = 0; d < kShift.size(); ++d) {
      ++histogram[d][(v >> kShift[d]) & ((1u << kWidth[d]) - 1)];
    }
  }
  scratch_.resize(order_.size());
  for (size_t d = 0; d < kShift.size(); ++d) {
    auto& h = histogram[d];
    const uint32_t first = static_cast<uint32_t>((order_.empty() ? 0 : order_[0] >> kShift[d]) &
                                                 ((1u << kWidth[d]) - 1));
    if (h[first] == order_.size()) continue;
    uint32_t offset = 0;
    for (auto& c : h) {
      const uint32_t here = c;
      c = offset;
      offset += here;
    }
    for (const uint64_t v : order_) scratch_[h[(v >> kShift[d]) & ((1u << kWidth[d]) - 1)]++] = v;
    order_.swap(scratch_);
  }
}

}  // namespace ardvex::llamacpp
