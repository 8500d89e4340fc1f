#include "ardvex/engine/loop_guard.hpp"

#include <algorithm>

namespace ardvex::engine {

namespace {
constexpr uint64_t kMaxPeriod = 32;
}

LoopGuard::LoopGuard(uint64_t min_repeats, uint64_t min_span)
    : min_repeats_(min_repeats),
      min_span_(min_span),
      max_len_(std::max(kMaxPeriod * min_repeats, min_span) + 64) {
  ring_.resize(max_len_ + 1);
}

uint64_t LoopGuard::at(uint64_t i) const { return ring_[(head_ + i) % ring_.size()]; }

LoopPush LoopGuard::push(uint64_t token) {
  ring_[(head_ + count_) % ring_.size()] = token;
  ++count_;
  if (count_ > max_len_) {
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  const uint64_t n = count_;
  const uint64_t pmax = std::min<uint64_t>(n / 2, kMaxPeriod);
  for (uint64_t p = 2; p <= pmax; ++p) {
    const uint64_t block = n - p;  // index of the last block's first id
    bool single = true;
    for (uint64_t i = 1; i < p && single; ++i) single = at(block + i) == at(block);
    if (single) continue;
    uint64_t copies = 1;
    while ((copies + 1) * p <= n) {
      const uint64_t start = n - (copies + 1) * p;
      bool same = true;
      for (uint64_t i = 0; i < p && same; ++i) same = at(start + i) == at(block + i);
      if (!same) break;
      ++copies;
    }
    if (copies >= min_repeats_ && copies * p >= min_span_) return {true, (copies - 1) * p};
  }
  return {false, 0};
}

LoopGuard new_loop_guard_with(uint64_t min_repeats, uint64_t min_span) {
  return LoopGuard(min_repeats, min_span);
}
LoopGuard new_loop_guard() { return LoopGuard(4, 96); }
LoopGuard new_ocr_loop_guard() { return LoopGuard(24, 512); }
LoopPush loop_guard_push(LoopGuard& guard, uint64_t token) { return guard.push(token); }

}  // namespace ardvex::engine
