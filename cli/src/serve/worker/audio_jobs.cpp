#include "serve/worker/audio_jobs.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ardvex/audio/decode.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/ort_guard.hpp"
#include "ardvex/diarization/pipeline.hpp"
#include "serve/resolve.hpp"
#include "serve/worker/timings.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kInfer = "ardvex::infer";
constexpr std::string_view kDecodeFailed = "音频解码失败: {}";
constexpr std::string_view kWordsUnavailable =
    "字级时间戳不可用（native CTC 缺件/降级 或 无 aligner 资产/语言/对齐降级）——转写照常返回";
constexpr std::string_view kSpeakersUnavailable =
    "说话人分离不可用（无分离档 / 音频解码失败 / 分离降级）——转写照常返回";
constexpr std::string_view kPunctuationDegraded = "自动标点降级——无标点（punc 档加载失败，详见 error）";
constexpr std::string_view kPunctuationUnavailable =
    "自动标点不可用（无 punc 档 / 分词或推理降级）——转写照常返回（无标点原文）";
constexpr std::string_view kDiarizeDecodeFailedLog = "整段分离预解码失败——降级无说话人";
constexpr std::string_view kSetMissing = "该模型的说话人分离档未安装或未装全";
constexpr std::string_view kDiarizeAudioFailedLog = "说话人分离降级——音频解码失败";
constexpr std::string_view kOrtUnavailableLog = "说话人分离降级——ONNX Runtime 不可用";
constexpr std::string_view kPipelineFailedLog = "说话人分离降级——无说话人（构建 / 推理失败，详见 error）";
constexpr std::string_view kPipelineFailed = "说话人分离没能跑完（引擎内部错误）；可重启引擎后重试";
constexpr std::string_view kNoDiarizationRunner = "说话人分离未随本程序构建";
constexpr std::string_view kBuildPanicked = "构建说话人分离管线时内部异常（已隔离，未影响服务）";
constexpr std::string_view kBuildFailed = "构建说话人分离管线失败: {}";
constexpr std::string_view kNoSamples = "说话人分离输入音频为空";
constexpr std::string_view kRunPanicked = "说话人分离推理时内部异常（已隔离，未影响服务）";
constexpr std::string_view kRunFailed = "说话人分离推理失败: {}";

using Clock = std::chrono::steady_clock;

std::string_view bytes_view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Words from the engine's own timestamps, else from the forced aligner of
// the resident model when there is one and a language to align in.
std::vector<llamacpp::TranscriptWord> timed_words(WorkerCore& core, const AsrJob& job,
                                                  const PreparedAudio& audio,
                                                  const llamacpp::MultimodalOutput& output) {
  llamacpp::InferenceBackend& backend = *core.resident->backend;
  if (auto words = backend.transcribe_timestamped(audio.bytes, output.text); words && !words->empty()) {
    return std::move(*words);
  }
  std::vector<llamacpp::TranscriptWord> words;
  const std::optional<std::string> language = output.language ? output.language : job.language;
  const auto assets = core.env.directory->locate_aligner_assets(core.resident->id);
  if (language && assets) {
    const llamacpp::AlignerFiles files{assets->backbone, assets->projector, assets->head};
    if (auto units = backend.transcribe_aligned(files, audio.bytes, output.text, *language)) {
      for (auto& u : *units) {
        llamacpp::TranscriptWord w{std::move(u.word), std::nullopt, u.start, u.end};
        if (!u.span.empty()) w.surface = std::move(u.span);
        words.push_back(std::move(w));
      }
    }
  }
  if (words.empty()) log::info(kInfer, kWordsUnavailable, {{"model", core.resident->id}});
  return words;
}

// The punctuated transcript, or nothing (logged) when it cannot be had.
std::optional<std::string> punctuated(const WorkerCore& core, const std::string& model,
                                      const std::string& text) {
  std::optional<std::string> result;
  if (auto dir = core.env.directory->locate_punctuation_files(model); dir && core.env.punctuate) {
    auto done = core.env.punctuate(*dir, text);
    if (done) {
      result = std::move(*done);
    } else {
      log::info(kInfer, kPunctuationDegraded, {{"model", model}, {"error", done.error()}});
    }
  }
  if (!result) log::info(kInfer, kPunctuationUnavailable, {{"model", model}});
  return result;
}

// Seconds of audio in the prepared bytes; nothing when they do not decode.
std::optional<double> audio_duration_secs(const PreparedAudio& audio) {
  const std::optional<std::string_view> hint =
      audio.format_hint ? std::optional<std::string_view>(*audio.format_hint) : std::nullopt;
  auto samples = audio::decode_audio_bytes_to_pcm16(bytes_view(audio.bytes), hint);
  if (!samples) return std::nullopt;
  return static_cast<double>(samples->size()) / audio::kEngineSampleRate;
}

}  // namespace

std::expected<PreparedAudio, WorkerError> prepare_audio_for_transcription(
    std::vector<uint8_t> bytes, const std::optional<std::string>& file_name) {
  const std::optional<std::string_view> hint =
      file_name ? std::optional<std::string_view>(*file_name) : std::nullopt;
  const auto container = audio::choose_audio_container(hint, bytes_view(bytes));
  if (!container) return PreparedAudio{std::move(bytes), file_name};
  auto wav = audio::decode_audio_to_wav_bytes(bytes_view(bytes), *container);
  if (!wav) {
    return std::unexpected(
        WorkerError{fmt::format(fmt::runtime(kDecodeFailed), wav.error().context), std::nullopt, true});
  }
  return PreparedAudio{std::vector<uint8_t>(wav->begin(), wav->end()), std::string("wav")};
}

std::expected<std::vector<SpeakerSegment>, std::string> run_diarization_set(const std::filesystem::path& dir,
                                                                            std::span<const float> samples) {
  if (auto probe = onnx_runtime_probe_result(kOrtRequiredMinor); !probe) return std::unexpected(probe.error().context);
  std::optional<diarization::DiarizationPipeline> pipeline;
  try {
    auto built = diarization::build_diarization_pipeline(diarization::diarization_config_for_directory(dir));
    if (!built) return std::unexpected(fmt::format(fmt::runtime(kBuildFailed), built.error().context));
    pipeline.emplace(std::move(*built));
  } catch (...) {
    return std::unexpected(std::string(kBuildPanicked));
  }
  if (samples.empty()) return std::unexpected(std::string(kNoSamples));
  try {
    auto result = diarization::run_diarization(*pipeline, samples);
    if (!result) return std::unexpected(fmt::format(fmt::runtime(kRunFailed), result.error().context));
    std::vector<SpeakerSegment> turns;
    turns.reserve(result->turns.size());
    for (auto& t : result->turns) turns.push_back(SpeakerSegment{std::move(t.speaker), t.start, t.end});
    return turns;
  } catch (...) {
    return std::unexpected(std::string(kRunPanicked));
  }
}

std::expected<std::vector<SpeakerSegment>, std::string> diarize_audio(
    const WorkerEnv& env, const std::string& model, const std::vector<uint8_t>& bytes,
    const std::optional<std::string>& hint) {
  const auto dir = env.directory->locate_diarization_files(model);
  if (!dir) return std::unexpected(std::string(kSetMissing));
  const std::optional<std::string_view> format = hint ? std::optional<std::string_view>(*hint) : std::nullopt;
  auto samples = audio::decode_audio_to_f32(bytes_view(bytes), format);
  if (!samples) {
    log::info(kInfer, kDiarizeAudioFailedLog, {{"model", model}, {"error", samples.error().context}});
    return std::unexpected(samples.error().context);
  }
  if (auto probe = onnx_runtime_probe_result(kOrtRequiredMinor); !probe) {
    log::info(kInfer, kOrtUnavailableLog, {{"model", model}, {"error", probe.error().context}});
    return std::unexpected(probe.error().context);
  }
  auto turns = env.run_diarization ? env.run_diarization(*dir, *samples)
                                   : std::unexpected(std::string(kNoDiarizationRunner));
  if (!turns) {
    log::info(kInfer, kPipelineFailedLog, {{"model", model}, {"error", turns.error()}});
    return std::unexpected(std::string(kPipelineFailed));
  }
  return std::move(*turns);
}

void run_asr(WorkerCore& core, AsrJob& job) {
  if (job.reply.receiver_gone()) return;
  auto loaded = ensure_model_for_job(core, job.model, "asr", core.default_id);
  if (!loaded) {
    job.reply.send(std::unexpected(loaded.error()));
    return;
  }
  const auto started = Clock::now();
  auto audio = prepare_audio_for_transcription(std::move(job.audio), job.file_name);
  if (!audio) {
    job.reply.send(std::unexpected(audio.error()));
    return;
  }
  const uint64_t load_ms =
      *loaded + static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());

  const llamacpp::CancelCheck cancel = [&job] { return job.reply.receiver_gone(); };
  auto output =
      core.resident->backend->transcribe(audio->bytes, job.max_output_tokens, job.n_ctx, job.prompt, cancel);
  if (job.reply.receiver_gone()) return;
  if (!output) {
    if (output.error().kind == llamacpp::EngineErrc::Cancelled) return;
    job.reply.send(std::unexpected(worker_error_with_code(output.error())));
    return;
  }

  const std::string model = core.resident->id;
  std::vector<llamacpp::TranscriptWord> words;
  if (job.want_words && !job.reply.receiver_gone()) words = timed_words(core, job, *audio, *output);
  std::vector<SpeakerSegment> speakers;
  if (job.want_speakers && !job.reply.receiver_gone()) {
    if (auto turns = diarize_audio(core.env, model, audio->bytes, audio->format_hint))
      speakers = std::move(*turns);
    if (speakers.empty()) log::info(kInfer, kSpeakersUnavailable, {{"model", model}});
  }
  if (job.want_punctuation && !job.reply.receiver_gone()) {
    if (auto text = punctuated(core, model, output->text)) output->text = std::move(*text);
  }
  if (job.reply.receiver_gone()) return;
  RecognitionReply reply = finish_recognition(core.env, "转写完成", model, std::move(*output), load_ms);
  reply.words = std::move(words);
  reply.speakers = std::move(speakers);
  if (job.want_duration) reply.duration_secs = audio_duration_secs(*audio);
  job.reply.send(std::move(reply));
}

void run_diarize(WorkerCore& core, DiarizeJob& job) {
  if (job.reply.receiver_gone()) return;
  auto audio = prepare_audio_for_transcription(std::move(job.audio), job.file_name);
  if (!audio) {
    log::info(kInfer, kDiarizeDecodeFailedLog, {{"model", job.model}, {"error", audio.error().message}});
    job.reply.send(std::unexpected(audio.error().message));
    return;
  }
  job.reply.send(diarize_audio(core.env, job.model, audio->bytes, audio->format_hint));
}

}  // namespace ardvex::serve
