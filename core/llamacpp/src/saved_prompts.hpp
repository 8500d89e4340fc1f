// The KV states of recent prompts, saved in RAM beside the live text context,
// so that a prompt that comes back after other requests starts from its
// longest saved prefix instead of being evaluated again.
//
// Invariants: every entry holds a complete state of one sequence and the
// tokens whose KV entries that state holds; the states' bytes together never
// exceed the budget (the least recently used go first); no entry holds the
// whole prompt of another entry, since the newer one serves every later
// prompt the older one could: either the older one's tokens are a prefix of
// it, or it departs from what the older one generated, which a later prompt
// renders back the way this one did and not as the tokens generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ardvex::llamacpp {

struct SavedPrompt {
  std::vector<int32_t> tokens;
  // From llama_state_seq_get_data; not zero-filled first, which cost as much
  // as the copy itself.
  std::unique_ptr<uint8_t[]> state;
  size_t size = 0;
  // How many leading tokens came from a prompt; the rest were generated.
  size_t prompt_length = SIZE_MAX;
};

// The entry sharing the longest prefix with a prompt, and that length.
struct SavedMatch {
  size_t index = 0;
  size_t common = 0;
};

size_t common_prefix(std::span<const int32_t> a, std::span<const int32_t> b);

// Whether `later` (a prompt, or a state's tokens) shows that no later prompt
// needs the state of `older` any more: it holds all of `older`'s first
// `older_prompt_length` tokens (its prompt), so a prompt that shares more
// with `older` than with `later` could only do so inside what `older`
// generated, which the next prompt of a conversation renders back in its own
// way (a tool call, a trimmed answer), not as the tokens generated.
bool supersedes(std::span<const int32_t> later, std::span<const int32_t> older, size_t older_prompt_length);

class SavedPrompts {
 public:
  explicit SavedPrompts(uint64_t budget_bytes) : budget_(budget_bytes) {}

  // Absent when no entry shares a token with the prompt.
  std::optional<SavedMatch> longest_match(std::span<const int32_t> prompt) const;
  // Removes and returns an entry found by `longest_match`.
  SavedPrompt take(size_t index);
  // Whether an entry holds all of `tokens` but fewer than `fewer_missing` at
  // their end (so that saving them again would gain little).
  bool covers(std::span<const int32_t> tokens, size_t fewer_missing) const;
  // Keeps the entry as the most recently used, first dropping entries whose
  // prompt it holds whole (see `supersedes`) and then the least recently used
  // until it fits. An entry larger than the whole budget is not kept.
  void put(SavedPrompt entry);
  void clear();

  uint64_t budget() const { return budget_; }
  uint64_t bytes() const { return bytes_; }
  // Oldest first.
  const std::vector<SavedPrompt>& entries() const { return entries_; }

 private:
  uint64_t budget_;
  uint64_t bytes_ = 0;
  std::vector<SavedPrompt> entries_;  // least recently used first
};

}  // namespace ardvex::llamacpp
