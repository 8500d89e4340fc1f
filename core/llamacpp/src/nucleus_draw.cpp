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

}  // namespace ardvex::llamacpp
