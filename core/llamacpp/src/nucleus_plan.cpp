#include "nucleus.hpp"

#include <algorithm>
#include <cmath>

#include "nucleus_shared.hpp"

namespace ardvex::llamacpp {

using namespace nucleus;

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
    // Nothing past the first bucket that cannot hold the cut is needed, and
    // that one only where the estimate missed the cut: then find_cut fetches
    // its tokens itself. Added one by one it would be gathered and sorted
    // whole, and past a confident token it is often most of the vocabulary.
    if (static_cast<double>(low) > top_p) {
      bucket_scale_[b] = grid_scale(static_cast<float>(at));
      weighed_up_to_ = b;
      return;
    }
    const bool edge = low < kSmallestGridSum || binade_of(low) != binade_of(high) ||
                      (static_cast<double>(low) <= top_p && static_cast<double>(high) >= top_p);
    if (edge) {
      one_by_one_[b] = 1;
    } else {
      bucket_scale_[b] = grid_scale(static_cast<float>(at));
    }
    at = next;
  }
}

}  // namespace ardvex::llamacpp
