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
    if (one_by_one_[b] == 0) {
      fetched = tokens_of(logits, b);
      sorted_ += fetched.size();
    }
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

}  // namespace ardvex::llamacpp
