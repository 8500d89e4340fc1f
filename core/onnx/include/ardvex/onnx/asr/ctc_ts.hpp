// Word timings for a transcript from the CTC head: the best path over the
// head's scores gives token occurrences with spans of 40 ms encoder steps,
// spread evenly over their characters; a global edit-distance alignment maps
// the transcript's characters onto that path, characters left without a
// partner get times by interpolation, and the characters are grouped into
// words (space-separated runs, each CJK ideograph a word of its own).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/onnx/asr/greedy.hpp"

namespace ardvex::onnx::asr {

using llamacpp::TranscriptWord;

inline constexpr double kEncoderStepSeconds = 0.04;
// (G + 1) × (L + 1) cells of the alignment table, 128 MB of 32-bit scores.
inline constexpr std::size_t kMaxAlignmentCells = 32'000'000;

struct CharSpan {
  double start = 0.0;
  double end = 0.0;
  char32_t ch = 0;
};

// The path's characters from `steps` × vocab scores, time-major.
std::vector<CharSpan> ctc_char_spans(std::span<const float> scores, std::size_t steps,
                                     const TokenTable& tokens);

// Timed words of `transcript` (UTF-8) against the path; empty when nothing
// aligns or the table would be too large.
std::vector<TranscriptWord> align_transcript(const std::vector<CharSpan>& path, std::string_view transcript);

// Runs the CTC head over the encoder states, then aligns. Errors are plain
// texts that the caller discards.
Result<std::vector<TranscriptWord>, EngineErrc> ctc_word_timestamps(Ort::Session& ctc,
                                                                    const TokenTable& tokens,
                                                                    const EncoderOutput& encoded,
                                                                    std::string_view transcript);

}  // namespace ardvex::onnx::asr
