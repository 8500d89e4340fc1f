#include "engine/model_run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>

#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/onnx/asr/backend.hpp"
#include "ardvex/onnx/ocr_module.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "common/error_context.hpp"
#include "common/text_format.hpp"
#include "common/yes_answer.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/memguard.hpp"
#include "engine/resolution/params.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/trial/model_trial.hpp"

namespace ardvex::cli {
namespace {

constexpr std::string_view kCustomFileMissingText =
    "专属模型「{}」文件缺失，先 `ardvex finetune download` 取回产物";
constexpr std::string_view kDownloadPromptText = "模型 {} 尚未下载，现在通过 ModelScope 下载？[Y/n] ";
constexpr std::string_view kNotDownloadedText = "{} 尚未下载。先运行 `ardvex download {}`，或加 -y 自动下载";
constexpr std::string_view kEncoderMissingText = "{} 缺{}，请先 `ardvex download {}` 取回底模";
constexpr std::string_view kOcrFilesMissingText = "{} 缺检测/识别/字典文件，请重新 `ardvex download {}`";
constexpr std::string_view kAsrFilesMissingText =
    "{} 缺 encoder/decoder/tokens/cmvn 文件，请重新 `ardvex download {}`";

RunResult<bool> confirm_on_terminal(std::string_view prompt) {
  std::fputs(std::string(prompt).c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return run_failure(std::string(ctx::kReadConfirmationFailed));
  return is_yes_answer(line);
}

// Locates the model's files, fetching them once when missing.
template <class Files>
RunResult<Files> locate_or_fetch(const resolution::ModelDirectory& directory,
                                 const resolution::ResolvedModel& model, bool yes, const OneshotIo& io,
                                 std::optional<Files> (*locate)(std::string_view),
                                 std::string_view missing_text) {
  const std::string& name = model.catalog ? model.catalog->id : model.id;
  if (auto files = locate(name)) return *files;
  if (model.catalog) {
    if (auto allowed = ensure_model_downloaded(directory, *model.catalog, yes, io); !allowed) {
      return std::unexpected(allowed.error());
    }
    if (auto fetched = directory.fetch_model(*model.catalog); !fetched) return run_failure(fetched.error());
    if (auto files = locate(name)) return *files;
  }
  return run_failure(format_text(missing_text, name, name));
}

}  // namespace

std::unexpected<CommandError> run_failure(std::string message) {
  return std::unexpected(CommandError(std::move(message)));
}

std::unexpected<CommandError> run_failure(std::string message, std::string cause) {
  return std::unexpected(CommandError(std::move(cause)).wrap(std::move(message)));
}

OneshotIo standard_oneshot_io() {
  OneshotIo io;
  io.in = &std::cin;
  io.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
  io.confirm = confirm_on_terminal;
  return io;
}

RunResult<> ensure_model_downloaded(const resolution::ModelDirectory& directory,
                                    const resolution::CatalogEntry& entry, bool yes, const OneshotIo& io) {
  if (!entry.ready) return run_failure(format_text(models::kModelNotReadyText, entry.id, entry.note));
  if (auto refusal = directory.refuse_frontier_download(entry)) return run_failure(*refusal);
  if (yes) return {};
  if (io.in_is_terminal && io.confirm) {
    auto answer = io.confirm(format_text(kDownloadPromptText, entry.id));
    if (!answer) return std::unexpected(answer.error());
    if (*answer) return {};
  }
  return run_failure(format_text(kNotDownloadedText, entry.id, entry.id));
}

RunResult<std::filesystem::path> prepare_gguf_weights(const resolution::ModelDirectory& directory,
                                                      resolution::ResolvedModel& model,
                                                      const std::string& target, bool yes,
                                                      const OneshotIo& io) {
  if (auto located = resolution::locate_model_weights(directory, model); !located)
    return run_failure(located.error());
  if (model.fine_tuned) {
    std::error_code ec;
    if (!std::filesystem::exists(*model.weights, ec))
      return run_failure(format_text(kCustomFileMissingText, model.id));
  }
  if (model.to_download) {
    if (auto allowed = ensure_model_downloaded(directory, *model.to_download, yes, io); !allowed) {
      return std::unexpected(allowed.error());
    }
    auto fetched = directory.fetch_and_locate_weights(*model.to_download);
    if (!fetched) return run_failure(fetched.error());
    model.weights = *fetched;
  }
  if (auto guard = memory_guard_check_gguf(directory, target, *model.weights); !guard)
    return run_failure(guard.error());
  return *model.weights;
}

RunResult<std::unique_ptr<llamacpp::ModelCell>> load_gguf_with_projector(
    const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model,
    const std::filesystem::path& weights, std::string_view encoder_label) {
  const auto custom = directory.lookup_custom_model(model.id);
  const auto projector = custom
                             ? directory.locate_model_projector(custom->id, std::string_view(custom->base_id))
                             : directory.locate_model_projector(model.id, std::nullopt);
  if (!projector) {
    return run_failure(
        format_text(kEncoderMissingText, model.id, encoder_label, custom ? custom->base_id : model.id));
  }
  auto tried = open_tried_model_file(weights);
  if (!tried) return run_failure(format_text(ctx::kLoadModelFailed, model.id), tried.error());
  auto cell = tried->load([&](const std::filesystem::path& tried_path) {
    return llamacpp::load_model_cell_with_mmproj(tried_path, *projector);
  });
  if (!cell)
    return run_failure(format_text(ctx::kLoadModelFailed, model.id), tried->shown(cell.error().message));
  (*cell)->set_chat_template_seam(protocol_template_seam());
  (*cell)->set_projector_guard(
      [weights, projector = *projector] { return refuse_projector_failing_trial(weights, projector); });
  return std::move(*cell);
}

RunResult<std::unique_ptr<llamacpp::InferenceBackend>> load_onnx_file_engine(
    const resolution::ModelDirectory& directory, const resolution::ResolvedModel& model, bool yes,
    const OneshotIo& io) {
  if (model.catalog && model.catalog->is_onnx_ocr) {
    auto files = locate_or_fetch<models::OcrModelFiles>(
        directory, model, yes, io, &models::locate_ocr_model_files, kOcrFilesMissingText);
    if (!files) return std::unexpected(files.error());
    auto engine = onnx::load_onnx_ocr_backend({files->detector, files->recognizer, files->dictionary});
    if (!engine) return run_failure(engine.error());
    return std::unique_ptr<llamacpp::InferenceBackend>(std::move(*engine));
  }
  auto dir = locate_or_fetch<std::filesystem::path>(directory, model, yes, io,
                                                    &models::locate_asr_model_files, kAsrFilesMissingText);
  if (!dir) return std::unexpected(dir.error());
  const std::string& name = model.catalog ? model.catalog->id : model.id;
  if (auto guard = memory_guard_check_model(directory, name); !guard) return run_failure(guard.error());
  auto engine = onnx::asr::load_fireredasr_backend(*dir);
  if (!engine) return run_failure(engine.error().context);
  return std::unique_ptr<llamacpp::InferenceBackend>(std::move(*engine));
}

std::pair<uint64_t, uint32_t> file_run_limits(const resolution::ModelDirectory& directory,
                                              const std::string& target, bool speech) {
  resolution::SettingsHandle settings;
  if (auto store = settings::open_model_settings_store()) settings.store.emplace(std::move(*store));
  return resolution::resolve_ocr_asr_generation_params(directory, &settings, target, speech);
}

}  // namespace ardvex::cli
