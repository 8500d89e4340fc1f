#include "commands/run/file_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "ardvex/audio/decode.hpp"
#include "ardvex/audio/split.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/onnx/asr/backend.hpp"
#include "ardvex/onnx/ocr_module.hpp"
#include "commands/run/history_rec.hpp"
#include "common/text_format.hpp"
#include "engine/memguard.hpp"
#include "engine/resolution/params.hpp"

namespace ardvex::cli {
namespace {

constexpr uint32_t kSegmentTargetSeconds = 60;
constexpr uint32_t kSegmentSearchSeconds = 15;
constexpr size_t kSmallestSplitSamples = 16000;

constexpr std::string_view kReadImageFailedText = "读取图片文件失败: {}";
constexpr std::string_view kSegmentProgressText = "转写第 {} 段（{}）…\n";
constexpr std::string_view kSegmentFailedText = "  第 {} 段转写失败：{}\n";
constexpr std::string_view kSegmentFailedMark = "[第{}段（{}）转写失败]";
constexpr std::string_view kFailuresNoteText = "注意：共 {} 段，其中 {} 段转写失败（已在结果中标注）。\n";
constexpr std::string_view kDecodeStoppedText = "⚠ {}（已转写有效前缀，结果可能不完整）\n";
constexpr std::string_view kDecodeStoppedMark = "\n[音频解码中途失败，以上为有效前缀]";

void print(std::FILE* err, const std::string& text) {
  std::fputs(text.c_str(), err);
  std::fflush(err);
}

std::string clock_text(double seconds) {
  const auto whole = seconds > 0 && std::isfinite(seconds) ? static_cast<uint64_t>(seconds) : uint64_t{0};
  return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

RunResult<std::string> transcribe_segment(llamacpp::InferenceBackend& engine,
                                          std::span<const int16_t> samples, uint64_t max_output_tokens,
                                          uint32_t n_ctx, int depth) {
  const std::string wav = audio::pcm16_to_wav_bytes(samples, audio::kEngineSampleRate);
  const std::vector<uint8_t> bytes(wav.begin(), wav.end());
  auto out = engine.transcribe(bytes, max_output_tokens, n_ctx, std::nullopt, [] { return false; });
  if (out) return std::move(out->text);
  if (out.error().kind == llamacpp::EngineErrc::InputTooLarge && samples.size() > kSmallestSplitSamples &&
      depth <= 1) {
    const size_t half = samples.size() / 2;
    auto first = transcribe_segment(engine, samples.first(half), max_output_tokens, n_ctx, depth + 1);
    if (!first) return first;
    auto second = transcribe_segment(engine, samples.subspan(half), max_output_tokens, n_ctx, depth + 1);
    if (!second) return second;
    return *first + "\n" + *second;
  }
  return run_failure(llamacpp::engine_error_display(out.error()));
}

RunResult<> run_ocr(const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
                    const std::string& target, const std::string& input, bool json, bool yes,
                    const OneshotIo& io) {
  auto engine = load_onnx_file_engine(directory, model, yes, io);
  if (!engine) return std::unexpected(engine.error());
  auto bytes = platform::read_whole_file(input);
  if (!bytes) {
    return std::unexpected(
        CommandError(bytes.error().message()).wrap(format_text(kReadImageFailedText, input)));
  }
  const std::vector<uint8_t> image(bytes->begin(), bytes->end());
  const auto [max_tokens, n_ctx] = file_run_limits(directory, target, false);
  auto out = (*engine)->ocr(image, max_tokens, n_ctx, [] { return false; });
  if (!out) return run_failure(llamacpp::engine_error_display(out.error()));
  if (auto printed = print_run_result(target, out->text, json, io.out); !printed) return printed;
  record_file_run(target, "ocr", input, out->text, "markdown");
  return {};
}

RunResult<> run_asr(const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
                    const std::string& target, const std::string& input, bool json, bool yes,
                    const OneshotIo& io) {
  auto engine = load_onnx_file_engine(directory, model, yes, io);
  if (!engine) return std::unexpected(engine.error());
  const auto [max_tokens, n_ctx] = file_run_limits(directory, target, true);
  auto text = transcribe_audio_file(**engine, input, max_tokens, n_ctx, io.err);
  if (!text) return std::unexpected(text.error());
  if (auto printed = print_run_result(target, *text, json, io.out); !printed) return printed;
  record_file_run(target, "asr", input, *text, "transcript");
  return {};
}

}  // namespace

std::string segment_time_range(double start, double end) {
  return clock_text(start) + "-" + clock_text(end);
}

RunResult<std::string> transcribe_audio_file(llamacpp::InferenceBackend& engine,
                                             const std::filesystem::path& path, uint64_t max_output_tokens,
                                             uint32_t n_ctx, std::FILE* err) {
  auto decoder = audio::open_audio_decoder(path);
  if (!decoder) return run_failure(decoder.error().context);
  audio::AudioSplitter splitter(std::move(*decoder), kSegmentTargetSeconds, kSegmentSearchSeconds);
  auto first = splitter.next_chunk();
  if (!first) {
    if (auto error = splitter.take_error()) return run_failure(*error);
    return run_failure(std::string(kAudioEmptyText));
  }
  auto second = splitter.next_chunk();
  std::string transcript;
  if (!second) {
    auto text = transcribe_segment(engine, first->samples, max_output_tokens, n_ctx, 0);
    if (!text) return text;
    transcript = std::move(*text);
  } else {
    std::vector<std::string> texts;
    size_t failures = 0;
    std::optional<audio::AudioChunk> chunk = std::move(first);
    uint32_t number = 0;
    while (chunk) {
      ++number;
      const std::string range = segment_time_range(chunk->start, chunk->end);
      print(err, format_text(kSegmentProgressText, number, range));
      auto text = transcribe_segment(engine, chunk->samples, max_output_tokens, n_ctx, 0);
      if (text) {
        texts.push_back(std::move(*text));
      } else {
        ++failures;
        print(err, format_text(kSegmentFailedText, number, text.error().message()));
        texts.push_back(format_text(kSegmentFailedMark, number, range));
      }
      if (second) {
        chunk = std::move(second);
        second.reset();
      } else {
        chunk = splitter.next_chunk();
      }
    }
    if (failures > 0) print(err, format_text(kFailuresNoteText, number, failures));
    for (size_t i = 0; i < texts.size(); ++i) transcript += (i ? "\n" : "") + texts[i];
  }
  if (auto error = splitter.take_error()) {
    print(err, format_text(kDecodeStoppedText, *error));
    transcript += kDecodeStoppedMark;
  }
  return transcript;
}

RunResult<> print_run_result(const std::string& target, const std::string& text, bool json, std::FILE* out) {
  std::string body;
  if (json) {
    body = nlohmann::json{{"model", resolution::model_display_name(target)}, {"text", text}}
               .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
  } else {
    body = text + "\n";
  }
  if (std::fwrite(body.data(), 1, body.size(), out) != body.size() || std::fflush(out) != 0) {
    return run_failure("写标准输出失败");
  }
  return {};
}

RunResult<> run_onnx_file_model(const resolution::ModelDirectory& directory,
                                const resolution::ResolvedModel& model, const std::string& target,
                                const std::optional<std::string>& input, bool json, bool yes,
                                const OneshotIo& io) {
  const bool ocr = model.catalog && model.catalog->is_onnx_ocr;
  if (!input) return run_failure(format_text(ocr ? kOcrNeedsImageText : kAsrNeedsAudioText, target));
  return ocr ? run_ocr(directory, model, target, *input, json, yes, io)
             : run_asr(directory, model, target, *input, json, yes, io);
}

}  // namespace ardvex::cli
