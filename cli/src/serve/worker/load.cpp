// Loading, swapping and unloading the worker's resident model.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/onnx/asr/backend.hpp"
#include "ardvex/onnx/ocr_module.hpp"
#include "ardvex/onnx/punc.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/last_load_error.hpp"
#include "engine/memguard.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/resolution/store_directory.hpp"
#include "engine/trial/model_trial.hpp"
#include "serve/resolve.hpp"
#include "serve/worker.hpp"
#include "serve/worker/audio_jobs.hpp"
#include "serve/worker/image_ability.hpp"

namespace ardvex::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfer = "ardvex::infer";
constexpr std::string_view kWorkerTarget = "ardvex::serve::worker";

constexpr std::string_view kCompanionRefused =
    "模型 {} 是「字级时间戳增强」companion、非独立模型，不能加载为主模型；请用 Qwen3-ASR";
constexpr std::string_view kAutoDownload = "模型 {} 未下载，自动从 ModelScope 拉取 ...";
constexpr std::string_view kRollbackFilesMissing = "回滚到上一个模型失败：本地文件不可用（{}）";
constexpr std::string_view kRolledBack = "加载 {} 失败，已回滚到旧模型 {}: {}";
constexpr std::string_view kRollbackFailed = "加载 {} 失败且回滚旧模型 {} 亦失败，当前无常驻: {}";
constexpr std::string_view kLoadFailed = "模型 {} 加载失败: {}";
constexpr std::string_view kOcrFilesMissing = "RapidOCR 模型 {} 缺检测/识别/字典文件，无法加载";
constexpr std::string_view kAsrFilesMissing =
    "FireRedASR2-AED 模型 {} 缺 encoder/decoder/tokens/cmvn 文件，无法加载";
constexpr std::string_view kPunctuationGaveNothing = "标点推理没有给出结果";
constexpr std::string_view kNoGgufPath = "llama.cpp 后端 {} 缺 gguf 路径";
constexpr std::string_view kProjectorMissing =
    "多模态模型 {} 缺音频/图像编码器，请先取回底模 {}（若为微调模型，也请检查 custom-models.json 是否可读）";

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// Step 6 of a load: find (or fetch) the files and ask the memory guard.
std::expected<std::optional<fs::path>, std::string> locate_for_load(WorkerCore& core, ResolvedModel& model) {
  const ModelDirectory& dir = *core.env.directory;
  const std::string& id = model.id;
  if (model.onnx) {
    if (!dir.is_model_installed(id)) {
      if (auto refusal = dir.refuse_frontier_download(*model.catalog)) return std::unexpected(*refusal);
      if (auto fetched = dir.fetch_model(*model.catalog); !fetched) return std::unexpected(fetched.error());
    }
    if (model.catalog->is_asr) {
      if (auto guard = core.env.memory_guard_model(id); !guard) return std::unexpected(guard.error());
    }
    return std::optional<fs::path>{};
  }
  if (auto located = locate_model_weights(dir, model); !located) return std::unexpected(located.error());
  if (model.to_download) {
    const CatalogEntry& missing = *model.to_download;
    if (auto refusal = dir.refuse_frontier_download(missing)) return std::unexpected(*refusal);
    if (auto refusal = refuse_oversized_auto_download(missing.run_id, missing.expected_bytes)) {
      return std::unexpected(*refusal);
    }
    log::info(kWorkerTarget, fmt::format(fmt::runtime(kAutoDownload), missing.run_id));
    auto fetched = dir.fetch_and_locate_weights(missing);
    if (!fetched) return std::unexpected(fetched.error());
    model.weights = *fetched;
  }
  if (auto guard = core.env.memory_guard_gguf(id, *model.weights); !guard)
    return std::unexpected(guard.error());
  return model.weights;
}

// The previous model's files for a rollback: no download, gate or guard.
std::optional<std::optional<fs::path>> locate_for_rollback(const ModelDirectory& dir, const std::string& id) {
  ResolvedModel model = resolve_model(dir, id);
  if (model.onnx) return std::optional<fs::path>{};
  if (!locate_model_weights(dir, model) || !model.weights || !file_exists(*model.weights))
    return std::nullopt;
  return std::optional<fs::path>{*model.weights};
}

// Built for one transcript and dropped after it: the punctuation model never
// stays resident beside the speech model.
std::expected<std::string, std::string> punctuate_with_model(const fs::path& dir, const std::string& text) {
  auto backend = onnx::load_fireredpunc_backend(dir);
  if (!backend) return std::unexpected(backend.error().context);
  auto punctuated = onnx::punctuate_text(*backend, text);
  if (!punctuated) return std::unexpected(std::string(kPunctuationGaveNothing));
  return std::move(*punctuated);
}

}  // namespace

std::expected<BackendPtr, std::string> build_backend(const ModelDirectory& directory, const std::string& name,
                                                     const std::optional<fs::path>& weights,
                                                     std::shared_ptr<cli::sandbox::TemplateSandbox> templates) {
  const auto entry = directory.find_catalog_model(name);
  if (entry && entry->is_onnx_ocr) {
    const auto files = models::locate_ocr_model_files(entry->id);
    if (!files) return std::unexpected(fmt::format(fmt::runtime(kOcrFilesMissing), name));
    auto backend = onnx::load_onnx_ocr_backend({files->detector, files->recognizer, files->dictionary});
    if (!backend) return std::unexpected(backend.error());
    return BackendPtr(std::move(*backend));
  }
  if (entry && entry->is_asr) {
    const auto dir = models::locate_asr_model_files(entry->id);
    if (!dir) return std::unexpected(fmt::format(fmt::runtime(kAsrFilesMissing), name));
    auto backend = onnx::asr::load_fireredasr_backend(*dir);
    if (!backend) return std::unexpected(backend.error().context);
    return BackendPtr(std::move(*backend));
  }
  if (!weights) return std::unexpected(fmt::format(fmt::runtime(kNoGgufPath), name));

  const auto custom = directory.lookup_custom_model(name);
  const bool needs_projector = model_needs_projector(directory, name);

  auto tried = cli::open_tried_model_file(*weights);
  if (!tried) return std::unexpected(std::move(tried.error()));
  llamacpp::LoadResult cell;
  if (needs_projector) {
    const std::optional<std::string_view> fallback =
        custom ? std::optional<std::string_view>(custom->base_id) : std::nullopt;
    const auto projector = directory.locate_model_projector(name, fallback);
    if (!projector) {
      return std::unexpected(
          fmt::format(fmt::runtime(kProjectorMissing), name, custom ? custom->base_id : name));
    }
    cell = tried->load([&](const std::filesystem::path& tried_path) {
      return llamacpp::load_model_cell_with_mmproj(tried_path, *projector);
    });
    if (cell) {
      (*cell)->set_projector_guard([model = *weights, projector = *projector] {
        return cli::refuse_projector_failing_trial(model, projector);
      });
    }
  } else {
    cell = tried->load(llamacpp::load_model_cell_text_only);
  }
  if (!cell) return std::unexpected(tried->shown(cell.error().message));
  (*cell)->set_chat_template_seam(cli::protocol_template_seam(std::move(templates)));
  return BackendPtr(std::move(*cell));
}

void publish_admin_status(const ResidentModel* resident) {
  RunnerStatus status;
  if (resident) {
    status.model = resident->id;
    status.engine = resident->backend->engine_name();
    status.on_cpu = resident->backend->on_cpu();
  } else {
    status.on_cpu = llamacpp::inference_runs_on_cpu();
  }
  store_runner_status(std::move(status));
}

void set_resident_model_and_publish_status(WorkerCore& core) {
  if (core.slot) core.slot->set(core.resident ? std::optional<std::string>(core.resident->id) : std::nullopt);
  publish_admin_status(core.resident ? &*core.resident : nullptr);
}

std::expected<uint64_t, std::string> resolve_and_load(WorkerCore& core, const std::string& name) {
  // 1. The canonical id.
  return resolve_and_load(core, resolve_model(*core.env.directory, name));
}

std::expected<uint64_t, std::string> resolve_and_load(WorkerCore& core, ResolvedModel model) {
  const std::string& name = model.requested;
  const std::string id = model.id;
  // 2-3. Refusals that touch nothing.
  switch (model.blocker) {
    case ModelBlocker::Companion:
      return std::unexpected(fmt::format(fmt::runtime(kCompanionRefused), name));
    case ModelBlocker::EngineTooOld:
      return std::unexpected(model.blocker_text);
    case ModelBlocker::Relocating:
      return std::unexpected(fmt::format(fmt::runtime(kModelRelocating), id));
    case ModelBlocker::None:
      break;
  }
  // 4. Already resident.
  if (core.resident && core.resident->id == id) {
    remember_model_of_kind(core.last_model_of_task, id, core.resident->kind);
    return 0;
  }

  set_loading_model(id, core.env.now_ms());
  auto result = [&]() -> std::expected<uint64_t, std::string> {
    auto weights = locate_for_load(core, model);
    if (!weights) return std::unexpected(weights.error());
    mark_load_started(core.env.now_ms());

    // 7. Free the old model's memory before the new one is built.
    std::optional<std::string> previous;
    if (core.resident) previous = core.resident->id;
    core.resident.reset();
    set_resident_model_and_publish_status(core);
    log::info(kInfer, "开始加载/换载模型 ...", {{"model", id}, {"prev", previous.value_or("")}});

    const auto start = std::chrono::steady_clock::now();
    auto backend = core.env.build_backend(id, *weights);
    const uint64_t load_ms = elapsed_ms(start);
    if (backend) {
      log::info(kInfer, "模型加载完成", {{"model", id}, {"load_ms", std::to_string(load_ms)}});
      core.resident = ResidentModel{id, std::move(*backend), served_model_kind(*core.env.directory, id)};
      set_resident_model_and_publish_status(core);
      return load_ms;
    }
    const std::string error = backend.error();
    log::warn(kInfer, fmt::format("模型加载失败: {}", error),
              {{"model", id}, {"load_ms", std::to_string(load_ms)}});
    if (previous) {
      std::expected<BackendPtr, std::string> restored = std::unexpected(std::string());
      if (auto files = locate_for_rollback(*core.env.directory, *previous)) {
        restored = core.env.build_backend(*previous, *files);
      } else {
        restored = std::unexpected(fmt::format(fmt::runtime(kRollbackFilesMissing), *previous));
      }
      if (restored) {
        log::warn(kWorkerTarget, fmt::format(fmt::runtime(kRolledBack), id, *previous, error));
        core.resident =
            ResidentModel{*previous, std::move(*restored), served_model_kind(*core.env.directory, *previous)};
        set_resident_model_and_publish_status(core);
      } else {
        log::error(kWorkerTarget,
                   fmt::format(fmt::runtime(kRollbackFailed), id, *previous, restored.error()));
      }
    }
    return std::unexpected(error);
  }();

  set_loading_model(std::nullopt, core.env.now_ms());
  if (result) {
    if (core.resident) remember_model_of_kind(core.last_model_of_task, id, core.resident->kind);
    cli::clear_last_load_error();
  } else {
    log::warn(kInfer, fmt::format(fmt::runtime(kLoadFailed), id, result.error()));
    cli::set_last_load_error(id, result.error());
  }
  return result;
}

std::shared_ptr<cli::sandbox::TemplateSandbox> default_template_sandbox() {
  return std::make_shared<cli::sandbox::TemplateSandbox>(cli::sandbox::TemplateSandbox::default_program());
}

WorkerEnv with_default_services(WorkerEnv env) {
  if (!env.directory) env.directory = std::make_shared<StoreModelDirectory>();
  if (!env.template_sandbox) env.template_sandbox = default_template_sandbox();
  auto directory = env.directory;
  if (!env.build_backend) {
    env.build_backend = [directory, templates = env.template_sandbox](const std::string& name,
                                                                      const std::optional<fs::path>& weights) {
      return build_backend(*directory, name, weights, templates);
    };
  }
  if (!env.memory_guard_gguf) {
    env.memory_guard_gguf = [directory](const std::string& id, const fs::path& weights) {
      return cli::memory_guard_check_gguf(*directory, id, weights);
    };
  }
  if (!env.memory_guard_model) {
    env.memory_guard_model = [directory](const std::string& id) {
      return cli::memory_guard_check_model(*directory, id);
    };
  }
  if (!env.now_ms) env.now_ms = now_unix_millis;
  if (!env.punctuate) env.punctuate = punctuate_with_model;
  if (!env.run_diarization) env.run_diarization = run_diarization_set;
  return env;
}

}  // namespace ardvex::serve
