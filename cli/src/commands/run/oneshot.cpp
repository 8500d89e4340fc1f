#include "commands/run/oneshot.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/protocol/ocr_output.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "commands/run/file_run.hpp"
#include "commands/run/history_rec.hpp"
#include "common/download_progress.hpp"
#include "common/error_context.hpp"
#include "common/text_format.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/memguard.hpp"
#include "engine/resolution/fetch_display.hpp"
#include "engine/resolution/model_overrides.hpp"
#include "engine/resolution/params.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/resolution/store_directory.hpp"
#include "engine/trial/model_trial.hpp"

namespace ardvex::cli {
namespace {

using resolution::Category;

constexpr std::string_view kCompanionText =
    "{} 是「字级时间戳增强」companion、非独立转写/推理模型；请用 Qwen3-ASR 转写（serve verbose_json + "
    "timestamp_granularities[]=word 自动配本模型出字级时间戳）";
constexpr std::string_view kReadImageFailedText = "读取图片文件失败: {}";

// The user's saved per-model settings under the key the server reads too;
// problems only warn and leave the defaults.
std::optional<settings::ModelSettings> user_overrides(std::string_view id) {
  return resolution::read_user_param_overrides(id, std::cerr);
}

double shortest_float(float value) {
  return std::stod(fmt::format("{}", value));
}

RunResult<> write_text(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return run_failure("写标准输出失败");
  }
  return {};
}

RunResult<std::string> read_text_input(const std::optional<std::string>& input, const OneshotIo& io) {
  std::string text;
  if (input) {
    text = *input;
  } else if (io.in_is_terminal) {
    return run_failure(std::string(kMissingInputText));
  } else {
    text.assign(std::istreambuf_iterator<char>(*io.in), std::istreambuf_iterator<char>());
    if (io.in->bad()) return run_failure(std::string(ctx::kReadStdinFailed));
  }
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return run_failure(std::string(kEmptyInputText));
  return text;
}

RunResult<> run_embedding(llamacpp::ModelCell& cell, const std::string& target, const std::string& text,
                          bool json, const OneshotIo& io) {
  auto embedded = cell.embed({text}, resolution::run_embedding_context(target, std::cerr));
  if (!embedded) return run_failure(llamacpp::engine_error_display(embedded.error()));
  if (embedded->vectors.empty()) return run_failure(std::string(kNoVectorText));
  const std::vector<float>& vector = embedded->vectors.front();
  if (!json) return write_text(io.out, compact_vector_json(vector) + "\n");
  nlohmann::json values = nlohmann::json::array();
  for (float v : vector)
    values.push_back(std::isfinite(v) ? nlohmann::json(shortest_float(v)) : nlohmann::json());
  const uint64_t n = embedded->total_tokens;
  const nlohmann::json record = {
      {"data", nlohmann::json::array({{{"embedding", values}, {"index", 0}, {"object", "embedding"}}})},
      {"model", target},
      {"usage", {{"prompt_tokens", n}, {"total_tokens", n}}},
  };
  return write_text(io.out, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

RunResult<> run_chat(const resolution::ModelDirectory& directory, llamacpp::ModelCell& cell,
                     const std::string& target, const std::string& text, bool json, const OneshotIo& io) {
  const resolution::GenerationParams params =
      resolution::merge_generation_params(std::nullopt, user_overrides(target), {}, resolution::kRunBuiltins);
  const std::vector<llamacpp::ChatMessage> messages = {{"user", text, {}, nullptr}};
  const llamacpp::ChatOptions options{{}, params.enable_thinking};
  std::string answer;
  bool write_failed = false;
  const auto sink = [&](std::string_view piece) {
    answer.append(piece);
    if (json) return true;
    if (std::fwrite(piece.data(), 1, piece.size(), io.out) != piece.size() || std::fflush(io.out) != 0) {
      write_failed = true;
      return false;
    }
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  auto outcome = cell.chat(messages, to_engine_params(params), options, sink);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (!outcome) return run_failure(llamacpp::chat_error_display(outcome.error()));
  if (write_failed) return run_failure("写标准输出失败");
  const uint64_t p = outcome->prompt_tokens;
  const uint64_t c = outcome->completion_tokens;
  RunResult<> printed;
  if (!json) {
    printed = write_text(io.out, "\n");
  } else {
    const nlohmann::json record = {
        {"content", answer},
        {"model", resolution::model_display_name(target)},
        {"usage", {{"completion_tokens", c}, {"prompt_tokens", p}, {"total_tokens", p + c}}},
    };
    printed = write_text(io.out, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  }
  // An answer cut off by a limit is not a finished run.
  const bool cut_off = outcome->stop == llamacpp::StopReason::max_tokens ||
                       outcome->stop == llamacpp::StopReason::context_full;
  if (printed && !cut_off) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    record_chat_run(directory, target, text, answer, p, c, static_cast<uint64_t>(ms));
  }
  return printed;
}

// Recognises the picture in a file with a vision model and prints the text
// with its tables laid out.
RunResult<> run_gguf_ocr(const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
                         const std::string& target, const std::filesystem::path& weights,
                         const std::string& input, bool json, const OneshotIo& io) {
  std::ifstream file(input, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    return run_failure(format_text(kReadImageFailedText, input), std::strerror(errno));
  }
  auto cell = load_gguf_with_projector(directory, model, weights, kVisionEncoderLabel);
  if (!cell) return std::unexpected(cell.error());
  const auto [max_output_tokens, n_ctx] = resolution::run_ocr_asr_limits(target, false, std::cerr);
  auto recognised = (*cell)->ocr(image, max_output_tokens, n_ctx, {});
  if (!recognised) return run_failure(llamacpp::engine_error_display(recognised.error()));
  const auto blocks = recognised->architecture
                          ? protocol::postprocess_ocr_output(
                                recognised->text, protocol::detect_ocr_model_kind(*recognised->architecture))
                          : protocol::postprocess_ocr_output_auto(recognised->text);
  const std::string text = protocol::join_ocr_blocks(blocks);
  auto printed = print_run_result(target, text, json, io.out);
  if (printed) record_file_run(target, "ocr", input, text, "markdown");
  return printed;
}

// Transcribes an audio file with a speech model and its audio encoder.
RunResult<> run_gguf_asr(const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
                         const std::string& target, const std::filesystem::path& weights,
                         const std::string& input, bool json, const OneshotIo& io) {
  auto cell = load_gguf_with_projector(directory, model, weights, kAudioEncoderLabel);
  if (!cell) return std::unexpected(cell.error());
  const auto [max_output_tokens, n_ctx] = resolution::run_ocr_asr_limits(target, true, std::cerr);
  auto text = transcribe_audio_file(**cell, input, max_output_tokens, n_ctx, io.err);
  if (!text) return std::unexpected(text.error());
  auto printed = print_run_result(target, *text, json, io.out);
  if (printed) record_file_run(target, "asr", input, *text, "transcript");
  return printed;
}

}  // namespace

std::string compact_vector_json(const std::vector<float>& vector) {
  std::string out = "[";
  for (size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    out += std::isfinite(vector[i]) ? fmt::format("{}", vector[i]) : std::string("null");
  }
  out += ']';
  return out;
}

RunResult<> run_oneshot_with(const resolution::ModelDirectory& directory, const std::string& target,
                             const std::optional<std::string>& input, bool json, bool yes,
                             const OneshotIo& io) {
  resolution::ResolvedModel model = resolution::resolve_model(directory, target);
  switch (model.blocker) {
    case resolution::ModelBlocker::Companion:
      return run_failure(format_text(kCompanionText, target));
    case resolution::ModelBlocker::EngineTooOld:
      return run_failure(model.blocker_text);
    case resolution::ModelBlocker::Relocating:
      return run_failure(format_text(resolution::kModelRelocating, model.id));
    case resolution::ModelBlocker::None:
      break;
  }
  if (model.onnx) return run_onnx_file_model(directory, model, target, input, json, yes, io);

  auto prepared = prepare_gguf_weights(directory, model, target, yes, io);
  if (!prepared) return std::unexpected(prepared.error());
  const std::filesystem::path& weights = *prepared;

  if (model.category == Category::Asr || model.category == Category::Ocr) {
    if (!input)
      return run_failure(
          format_text(model.category == Category::Ocr ? kOcrNeedsImageText : kAsrNeedsAudioText, target));
    if (model.category == Category::Ocr)
      return run_gguf_ocr(directory, model, target, weights, *input, json, io);
    return run_gguf_asr(directory, model, target, weights, *input, json, io);
  }

  auto text = read_text_input(input, io);
  if (!text) return std::unexpected(text.error());

  auto tried = open_tried_model_file(weights);
  if (!tried) return run_failure(format_text(ctx::kLoadModelFailed, target), tried.error());
  auto cell = tried->load(llamacpp::load_model_cell_text_only);
  if (!cell)
    return run_failure(format_text(ctx::kLoadModelFailed, target), tried->shown(cell.error().message));
  (*cell)->set_chat_template_seam(protocol_template_seam());

  if (model.category == Category::Embed) return run_embedding(**cell, target, *text, json, io);
  return run_chat(directory, **cell, target, *text, json, io);
}

RunResult<> run_oneshot(const std::string& target, const std::optional<std::string>& input, bool json,
                        bool yes) {
  // A model the run downloads first shows its progress as `download` does.
  ProgressDisplay display(std::cerr, progress_mode_for(::isatty(STDERR_FILENO) == 1), kDownloadingLabel,
                          std::chrono::steady_clock::now());
  const resolution::StoreModelDirectory directory(resolution::fetch_display_on(display, !json));
  return run_oneshot_with(directory, target, input, json, yes, standard_oneshot_io());
}

}  // namespace ardvex::cli
