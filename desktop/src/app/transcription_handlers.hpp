// The update handlers of a chunked transcription: each chunk's result, the
// end of the run, the speaker pass, Stop and the dismiss controls. They run
// in the update frame; results carry the run's generation and are dropped
// once `transcript_generation` moved on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/update_frame.hpp"
#include "serve/speech_uploads.hpp"

namespace ardvex::desktop {

// The Chinese texts the transcript shows in both UI languages.
inline constexpr std::string_view kDecodeCutShortNotice = "⚠ 音频解码中途失败，以上为有效前缀。";

// The lines' texts joined by "\n": what is copied and recorded.
std::string transcript_text(const std::vector<TranscriptLine>& lines);

struct TranscriptionChunkResult {
  std::uint32_t index = 0;        // the chunker's, from 0
  std::uint64_t chunks_done = 0;  // failed ones included
  float start = 0;                // seconds into the file
  std::expected<SamplesTranscription, UiNotice> outcome;
};

// Empties what a run shows (lines, words, speakers, notices, count,
// summary); the generation and the busy flags stay.
void clear_transcription_results(Desktop& desktop);

void apply_transcription_chunk(Frame& frame, std::uint64_t generation, const TranscriptionChunkResult& chunk);
// `cut_short`: decoding stopped before the end of the file, with `message`;
// when no chunk came at all the run failed as a whole. The transcript text
// (lines joined by "\n"), nothing when the result was stale.
std::optional<std::string> finish_transcription(Frame& frame, std::uint64_t generation,
                                                std::optional<std::string> decode_error,
                                                std::optional<ResponseTimings> summary);
// The words as the diarization route takes them; nothing when stale.
std::optional<std::string> words_as_json(const Desktop& desktop, std::uint64_t generation);
void begin_diarization(Frame& frame, std::uint64_t generation);
void finish_diarization(Frame& frame, std::uint64_t generation,
                        const std::expected<std::vector<TranscriptSegment>, std::string>& speakers);
// Stop: the request is closed, later results fall on the floor.
void cancel_transcription(Frame& frame);
void dismiss_transcription_error(Frame& frame);
void dismiss_diarization_notice(Frame& frame);

}  // namespace ardvex::desktop
