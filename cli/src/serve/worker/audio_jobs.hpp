// The worker's two audio jobs: transcription with its optional extras (word
// times, speaker labels, punctuation), each of which degrades quietly, and
// diarization of a whole recording with the diarization set of a named
// model, which never touches the resident model.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "serve/worker.hpp"

namespace ardvex::serve {

struct PreparedAudio {
  std::vector<uint8_t> bytes;
  std::optional<std::string> format_hint;
};

// Keeps what the back end reads itself (WAV, MP3, FLAC, anything
// unrecognised) and converts MP4-family and raw AAC audio to 16 kHz mono WAV.
std::expected<PreparedAudio, WorkerError> prepare_audio_for_transcription(
    std::vector<uint8_t> bytes, const std::optional<std::string>& file_name);

// Speaker turns of a recording by the diarization set of `model`; the error
// is a text for people.
std::expected<std::vector<SpeakerSegment>, std::string> diarize_audio(const WorkerEnv& env,
                                                                      const std::string& model,
                                                                      const std::vector<uint8_t>& bytes,
                                                                      const std::optional<std::string>& hint);

// Builds the diarization pipeline of the set in `dir`, runs it once on the
// samples and drops it; anything it throws is contained here.
std::expected<std::vector<SpeakerSegment>, std::string> run_diarization_set(const std::filesystem::path& dir,
                                                                            std::span<const float> samples);

void run_asr(WorkerCore& core, AsrJob& job);
void run_diarize(WorkerCore& core, DiarizeJob& job);

}  // namespace ardvex::serve
