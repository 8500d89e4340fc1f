// The text side of media requests: prompts, refusal texts and the trimming
// of a repeated tail, kept apart from the library calls so they can be
// checked on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/engine/loop_guard.hpp"

namespace ardvex::llamacpp {

// Removes every span from "<|" to the next "|>"; an unclosed "<|" removes the rest.
std::string strip_control_spans(std::string_view text);

// The OCR prompt for a model of this architecture and projector type, and
// whether its special tokens are rendered in the answer.
std::string ocr_prompt_for(std::string_view architecture, const std::optional<std::string>& projector_type,
                           bool& render_special);

// The refusal of an audio file that does not fit the context, in whole minutes.
std::string audio_too_long_text(uint64_t prompt_tokens, uint64_t cap, uint64_t max_output_tokens,
                                float tokens_per_second);

// The largest cut at or before `cut` that does not split a UTF-8 sequence.
size_t utf8_boundary_at_or_before(std::string_view text, size_t cut);

// The answer of a single-turn media generation as it grows: each token's
// text is appended, and when the repetition guard reports a loop the
// superfluous copies are taken off again, texts and count alike.
class MediaAnswer {
 public:
  explicit MediaAnswer(engine::LoopGuard guard) : guard_(std::move(guard)) {}

  // False when the tail became a loop: the answer is then trimmed and final.
  bool push(int32_t token, std::string_view piece);

  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }
  uint64_t tokens() const { return tokens_; }

 private:
  engine::LoopGuard guard_;
  std::string text_;
  std::vector<size_t> lengths_;  // bytes each counted token added
  uint64_t tokens_ = 0;
};

}  // namespace ardvex::llamacpp
