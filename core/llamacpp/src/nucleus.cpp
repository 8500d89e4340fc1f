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
// Buckets over the span the nucleus can reach, for its sort.
constexpr int kFineBuckets = 65536;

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

}  // namespace

NucleusSampler::NucleusSampler(float top_p, float temperature, uint32_t seed)
    : top_p_(top_p),
      temperature_(temperature),
      rng_(rng_seed(seed)),
      llama_top_p_(llama_sampler_init_top_p(top_p, 1), llama_sampler_free) {}

llama_token NucleusSampler::pick(const float* logits, int32_t n) {
  // llama.cpp's dist sampler draws once per pick, whatever the list.
  const double u = std::uniform_real_distribution<double>(0.0f, 1.0f)(rng_);
  const auto as_llama_does = [&] {
    const size_t kept = keep_as_llama_does(logits, n);
    return llama_list_[draw_from(llama_list_.data(), kept, temperature_, u)].id;
  };
  if (n <= kShortList) return as_llama_does();
  float largest = logits[0];
  bool unordered = false;
  for (int32_t i = 0; i < n; ++i) {
    unordered |= is_nan_or_plus_inf(logits[i]);
    largest = std::max(largest, logits[i]);
  }
  if (unordered || largest == -std::numeric_limits<float>::infinity()) return as_llama_does();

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
  const auto reachable = [&](int32_t i) { return bucket_of_[static_cast<size_t>(i)] <= last; };
  const auto probability = [&](int32_t i) { return exps_[static_cast<size_t>(i)] / sum; };

  // The running sum over the probabilities in descending order, as llama.cpp's top-p adds them.
  values_.clear();
  for (int32_t i = 0; i < n; ++i) {
    if (reachable(i)) values_.push_back(std::bit_cast<uint32_t>(probability(i)));
  }
  sort_values();
  size_t keep = 0;
  float running = 0.0f;
  while (keep < values_.size()) {
    running += std::bit_cast<float>(values_[keep++]);
    if (running >= top_p_) break;
  }
  if (running < top_p_ && values_.size() != static_cast<size_t>(n)) return as_llama_does();  // past the bound
  // Kept are the tokens of at least the last kept probability, unless an
  // equal one is left out (then the logits' order decides) or lies beyond
  // what was gathered.
  const float cut = std::bit_cast<float>(values_[keep - 1]);
  if (keep < values_.size() ? std::bit_cast<float>(values_[keep]) == cut : keep < static_cast<size_t>(n)) {
    return as_llama_does();
  }
  kept_.clear();
  for (int32_t i = 0; i < n; ++i) {
    if (reachable(i) && probability(i) >= cut) kept_.push_back(i);
  }

  // The draw's weights summed over buckets of the logit, and the bucket
  // where the drawn share falls, taken only with a margin for the order the
  // sums were taken in (llama.cpp adds them in double, token by token).
  const float top = largest / temperature_;
  float lowest = largest;
  for (const llama_token i : kept_) lowest = std::min(lowest, logits[i]);
  const float fine_scale = static_cast<float>(kFineBuckets - 1) / std::max(largest - lowest, 1e-30f);
  fine_of_.resize(kept_.size());
  weight_.assign(kFineBuckets, 0.0);
  double total = 0.0;
  for (size_t k = 0; k < kept_.size(); ++k) {
    const float l = logits[kept_[k]];
    const float x = (largest - l) * fine_scale;
    const auto f = static_cast<uint16_t>(x < static_cast<float>(kFineBuckets - 1) ? x : kFineBuckets - 1);
    fine_of_[k] = f;
    const double w = expf(l / temperature_ - top);
    weight_[f] += w;
    total += w;
  }
  const double target = total * u;
  const double margin = static_cast<double>(keep + 2) * 0x1p-50 * total;
  double before = 0.0;
  int f = 0;
  while (f < kFineBuckets - 1 && before + weight_[static_cast<size_t>(f)] < target) before += weight_[static_cast<size_t>(f++)];
  if (target - before <= margin || before + weight_[static_cast<size_t>(f)] - target <= margin) return as_llama_does();
  part_.clear();
  for (size_t k = 0; k < kept_.size(); ++k) {
    if (fine_of_[k] == f) part_.push_back({kept_[k], logits[kept_[k]], 0.0f});
  }
  std::sort(part_.begin(), part_.end(), [](const llama_token_data& a, const llama_token_data& b) {
    return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
  });
  double reached = before;
  for (size_t j = 0; j < part_.size(); ++j) {
    const double w = expf(part_[j].logit / temperature_ - top);
    if (reached + w < target) {
      reached += w;
      continue;
    }
    const bool near = target - reached <= margin || reached + w - target <= margin;
    // Equal logits: which of them stands at the drawn place is llama.cpp's sort's choice.
    const bool tied = (j > 0 && part_[j - 1].logit == part_[j].logit) ||
                      (j + 1 < part_.size() && part_[j + 1].logit == part_[j].logit);
    if (near || tied) return as_llama_does();
    return part_[j].id;
  }
  return as_llama_does();  // not reached: the bucket's weights add up past the target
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

// Least significant digit first on the complement, so the largest comes
// first; a digit every value shares is skipped.
void NucleusSampler::sort_values() {
  constexpr std::array<int, 3> kShift = {0, 11, 22};
  std::array<std::array<uint32_t, 2049>, 3> start{};
  for (uint32_t& v : values_) {
    v = ~v;
    for (size_t d = 0; d < kShift.size(); ++d) ++start[d][((v >> kShift[d]) & 0x7ffu) + 1];
  }
  scratch_.resize(values_.size());
  for (size_t d = 0; d < kShift.size(); ++d) {
    auto& s = start[d];
    if (std::any_of(s.begin() + 1, s.end(), [&](uint32_t c) { return c == values_.size(); })) continue;
    for (size_t b = 1; b < s.size(); ++b) s[b] += s[b - 1];
    for (const uint32_t v : values_) scratch_[s[(v >> kShift[d]) & 0x7ffu]++] = v;
    values_.swap(scratch_);
  }
  for (uint32_t& v : values_) v = ~v;
}

}  // namespace ardvex::llamacpp
