// `ardvex run` on an image or audio file with an ONNX OCR or speech model,
// and the transcription of a whole audio file in quiet-cut segments that
// every speech path shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ardvex/llamacpp/backend.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "oneshot.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kAudioEmptyText = "音频为空或无法解码（支持 wav/mp3/flac/m4a/aac）";

// The transcript of an audio file: one transcription per segment of about a
// minute cut at a quiet point, progress on `err` when there are several; a
// segment the engine finds too large is retried in halves (twice at most).
RunResult<std::string> transcribe_audio_file(llamacpp::InferenceBackend& engine,
                                             const std::filesystem::path& audio, uint64_t max_output_tokens,
                                             uint32_t n_ctx, std::FILE* err);

// "00:00-01:00": whole minutes and seconds, negative times as zero.
std::string segment_time_range(double start, double end);

// The text and a line break, or {"model","text"} pretty-printed.
RunResult<> print_run_result(const std::string& target, const std::string& text, bool json, std::FILE* out);

// The ONNX OCR and speech paths of a run: the input is required, the model's
// files are fetched when missing (with the user's consent), the engine is
// built in this process, and the run is recorded in the history.
RunResult<> run_onnx_file_model(const resolution::ModelDirectory& directory,
                                const resolution::ResolvedModel& model, const std::string& target,
                                const std::optional<std::string>& input, bool json, bool yes,
                                const OneshotIo& io);

}  // namespace ardvex::cli
