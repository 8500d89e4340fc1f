#include "saved_prompts.hpp"

#include <algorithm>

namespace ardvex::llamacpp {

size_t common_prefix(std::span<const int32_t> a, std::span<const int32_t> b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(ia - a.begin());
}

bool supersedes(std::span<const int32_t> later, std::span<const int32_t> older, size_t older_prompt_length) {
  return common_prefix(older, later) >= std::min(older_prompt_length, older.size());
}

std::optional<SavedMatch> SavedPrompts::longest_match(std::span<const int32_t> prompt) const {
  std::optional<SavedMatch> best;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const size_t c = common_prefix(entries_[i].tokens, prompt);
    // Ties go to the more recently used entry.
    if (c > 0 && (!best || c >= best->common)) best = SavedMatch{i, c};
  }
  return best;
}

SavedPrompt SavedPrompts::take(size_t index) {
  SavedPrompt out = std::move(entries_.at(index));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  bytes_ -= out.size;
  return out;
}

bool SavedPrompts::covers(std::span<const int32_t> tokens, size_t fewer_missing) const {
  const auto match = longest_match(tokens);
  return match && tokens.size() < match->common + fewer_missing;
}

void SavedPrompts::put(SavedPrompt entry) {
  if (entry.tokens.empty() || !entry.state || entry.size == 0 || entry.size > budget_) return;
  for (size_t i = entries_.size(); i-- > 0;) {
    if (supersedes(entry.tokens, entries_[i].tokens, entries_[i].prompt_length)) take(i);
  }
  while (bytes_ + entry.size > budget_) take(0);
  bytes_ += entry.size;
  entries_.push_back(std::move(entry));
}

void SavedPrompts::clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace ardvex::llamacpp
