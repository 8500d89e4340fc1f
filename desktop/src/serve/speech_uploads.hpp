// Transcription and speaker diarization through the local engine: 16 kHz
// mono samples sent as a WAV upload, a run the engine finds too dense split
// in halves, a busy engine asked again, and the replies read as records.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/response_timings.hpp"
#include "common/transcript_records.hpp"
#include "serve/engine_upload.hpp"

namespace ardvex::desktop {

inline constexpr std::uint32_t kSpeechSampleRate = 16'000;

struct TranscriptionOptions {
  std::string model;
  bool word_timestamps = false;
  bool punctuate = false;
  std::optional<std::string> context;  // sent when it holds a non-space
};

struct ChunkTranscription {
  std::optional<ResponseTimings> timings;
  std::string text;
  std::vector<TranscriptWord> words;
};

struct ChunkTooLarge {};
// Why one request failed: too dense for the recogniser, or what the user
// reads about it.
using ChunkFailure = std::variant<ChunkTooLarge, UiNotice>;

struct SamplesTranscription {
  std::string text;
  std::vector<ResponseTimings> timings;  // audio order
  std::vector<TranscriptWord> words;     // times from the start of the run
};

// A canonical 16-bit PCM mono WAV file at 16 kHz.
std::string encode_wav(std::span<const std::int16_t> samples);

// The readable elements of an array ("word"/"start"/"end" required).
std::vector<TranscriptWord> read_transcript_words(const nlohmann::json& words);
// The readable elements of a "segments" array ("text"/"start"/"end").
std::vector<TranscriptSegment> read_transcript_segments(const nlohmann::json& segments);

std::expected<ChunkTranscription, ChunkFailure> post_transcription_chunk(const TranscriptionOptions& options,
                                                                         std::span<const std::int16_t> samples,
                                                                         const UploadTarget& target = {});
std::expected<SamplesTranscription, UiNotice> transcribe_samples(std::span<const std::int16_t> samples,
                                                                    const TranscriptionOptions& options,
                                                                    const UploadTarget& target = {});
// `words` is the transcript's word JSON, empty for none.
std::expected<std::vector<TranscriptSegment>, std::string> diarize_audio(const std::string& model,
                                                                         std::string_view wav_bytes,
                                                                         const std::string& words,
                                                                         const UploadTarget& target = {});

}  // namespace ardvex::desktop
