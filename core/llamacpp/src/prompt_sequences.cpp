#include "prompt_sequences.hpp"

#include <algorithm>

namespace ardvex::llamacpp {

size_t common_prefix(std::span<const int32_t> a, std::span<const int32_t> b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(ia - a.begin());
}

void PromptSequences::reset(uint32_t n_seq) {
  n_seq_ = std::max<uint32_t>(n_seq, 1);
  cell_bytes_ = 0;
  cells_ = 0;
  entries_.clear();
  free_.clear();
  // Taken from the back: the lowest ids first.
  for (auto s = static_cast<int32_t>(n_seq_); s-- > 1;) free_.push_back(s);
}

std::optional<CachedMatch> PromptSequences::longest_match(std::span<const int32_t> prompt) const {
  std::optional<CachedMatch> best;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const size_t c = common_prefix(entries_[i].tokens, prompt);
    // Ties go to the more recently used entry.
    if (c > 0 && (!best || c >= best->common)) best = CachedMatch{i, c};
  }
  return best;
}

CachedPrompt PromptSequences::take(size_t index) {
  CachedPrompt out = std::move(entries_.at(index));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  cells_ -= out.tokens.size();
  return out;
}

std::vector<int32_t> PromptSequences::put(CachedPrompt entry) {
  std::vector<int32_t> dropped;
  const uint64_t n = entry.tokens.size();
  if (n == 0 || n * cell_bytes_ > budget_) {
    release(entry.seq);
    dropped.push_back(entry.seq);
    return dropped;
  }
  for (size_t i = entries_.size(); i-- > 0;) {
    if (common_prefix(entries_[i].tokens, entry.tokens) == entries_[i].tokens.size()) {
      const int32_t seq = take(i).seq;
      release(seq);
      dropped.push_back(seq);
    }
  }
  while ((cells_ + n) * cell_bytes_ > budget_) dropped.push_back(*drop_oldest());
  cells_ += n;
  entries_.push_back(std::move(entry));
  return dropped;
}

std::optional<int32_t> PromptSequences::drop_oldest() {
  if (entries_.empty()) return std::nullopt;
  const int32_t seq = take(0).seq;
  release(seq);
  return seq;
}

std::optional<int32_t> PromptSequences::acquire() {
  if (free_.empty()) return std::nullopt;
  const int32_t seq = free_.back();
  free_.pop_back();
  return seq;
}

void PromptSequences::release(int32_t seq) {
  free_.push_back(seq);
}

}  // namespace ardvex::llamacpp
