// The recent prompts the text context keeps besides the live one, each in a
// llama.cpp sequence of its own in the one unified KV cache, so that a prompt
// that comes back after other requests goes on from its longest cached prefix
// without evaluating it again and without copying any KV data: bringing a
// prompt back only changes which sequence decodes (or shares the prefix's
// cells with a new sequence through llama_memory_seq_cp).
//
// This is the bookkeeping only; text_context.cpp makes the llama.cpp calls.
// Invariants: every sequence id below `sequences()` is the live one, free, or
// held by exactly one entry; an entry lists the tokens whose KV cells its
// sequence holds; the entries' cells together, at `cell_bytes()` each, never
// exceed the budget (the least recently used go first); no entry's tokens
// are a prefix of another entry's, since the longer one serves every prompt
// the shorter one would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ardvex::llamacpp {

struct CachedPrompt {
  int32_t seq = 0;
  std::vector<int32_t> tokens;
};

// The entry sharing the longest prefix with a prompt, and that length.
struct CachedMatch {
  size_t index = 0;
  size_t common = 0;
};

size_t common_prefix(std::span<const int32_t> a, std::span<const int32_t> b);

class PromptSequences {
 public:
  explicit PromptSequences(uint64_t budget_bytes) : budget_(budget_bytes) {}

  // A context with `n_seq` sequences, all empty: sequence 0 is the live one,
  // the others free. The cost of a cell is learnt again.
  void reset(uint32_t n_seq);
  // Bytes of one token's KV cells; 0 until the first entry is kept.
  uint64_t cell_bytes() const { return cell_bytes_; }
  void set_cell_bytes(uint64_t bytes) { cell_bytes_ = bytes; }

  // Absent when no entry shares a token with the prompt.
  std::optional<CachedMatch> longest_match(std::span<const int32_t> prompt) const;
  // Removes and returns an entry found by `longest_match`; its sequence is
  // the caller's until it is put back or released.
  CachedPrompt take(size_t index);
  // Keeps the entry as the most recently used, first dropping entries whose
  // tokens it extends and then the least recently used until it fits; an
  // entry larger than the whole budget is not kept. Returns the sequences
  // dropped (possibly the entry's own), now free, whose cells the caller
  // must remove.
  [[nodiscard]] std::vector<int32_t> put(CachedPrompt entry);
  // Drops the least recently used entry and returns its sequence, now free,
  // whose cells the caller must remove; absent when nothing is cached.
  [[nodiscard]] std::optional<int32_t> drop_oldest();
  // A free sequence, now the caller's; absent when all are in use.
  std::optional<int32_t> acquire();
  void release(int32_t seq);

  uint32_t sequences() const { return n_seq_; }
  uint64_t budget() const { return budget_; }
  uint64_t cells() const { return cells_; }
  uint64_t bytes() const { return cells_ * cell_bytes_; }
  // Oldest first.
  const std::vector<CachedPrompt>& entries() const { return entries_; }

 private:
  uint64_t budget_;
  uint32_t n_seq_ = 1;
  uint64_t cell_bytes_ = 0;
  uint64_t cells_ = 0;
  std::vector<CachedPrompt> entries_;  // least recently used first
  std::vector<int32_t> free_;
};

}  // namespace ardvex::llamacpp
