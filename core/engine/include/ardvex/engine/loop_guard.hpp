// Repetition guard: watches the ids of generated tokens and reports when the
// tail of the stream has become one block repeated back to back, and how many
// trailing ids are superfluous copies. Greedy decoding of speech and document
// models falls into such loops.
//
// Invariants: the window never holds more than `max_len` ids and is allocated
// once; a run of one token is never reported (another check covers it);
// blocks longer than 32 ids are never reported.
#pragma once

#include <cstdint>
#include <vector>

namespace ardvex::engine {

struct LoopPush {
  bool repeating = false;
  uint64_t trim = 0;  // meaningful only when repeating
};

class LoopGuard {
 public:
  LoopGuard(uint64_t min_repeats, uint64_t min_span);

  // Callers with 32-bit token ids pass them sign-extended.
  LoopPush push(uint64_t token);

  uint64_t min_repeats() const { return min_repeats_; }
  uint64_t min_span() const { return min_span_; }
  uint64_t max_len() const { return max_len_; }
  uint64_t size() const { return count_; }

 private:
  uint64_t at(uint64_t i) const;  // i-th id held, oldest first

  std::vector<uint64_t> ring_;
  uint64_t head_ = 0;  // index of the oldest id in ring_
  uint64_t count_ = 0;
  uint64_t min_repeats_;
  uint64_t min_span_;
  uint64_t max_len_;
};

LoopGuard new_loop_guard_with(uint64_t min_repeats, uint64_t min_span);
// Image chat, transcription and the ONNX speech back end: 4 copies over 96 ids.
LoopGuard new_loop_guard();
// OCR, where tables legitimately repeat short patterns: 24 copies over 512 ids.
LoopGuard new_ocr_loop_guard();
LoopPush loop_guard_push(LoopGuard& guard, uint64_t token);

}  // namespace ardvex::engine
