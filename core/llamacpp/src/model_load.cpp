// Loading a GGUF model: as much GPU offload as fits (a fitted partial offload
// when the chosen devices are short of memory) with a fall back to the CPU,
// then building the cell around it.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "ardvex/llamacpp/discover.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/llamacpp/load_info.hpp"
#include "fit.h"
#include "model_cell_impl.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr const char* kLibraryLoadFailed = "llama.cpp 未能加载该模型（详情见上方 llama.cpp 日志）";
constexpr std::string_view kProjectorPathHasNul = "mmproj 路径含 NUL 字节";

struct Loaded {
  ModelPtr model;
  LoadInfo info;
};
using LoadAttempt = std::expected<Loaded, std::string>;

LoadAttempt load_with_params(const std::filesystem::path& path, const llama_model_params& params) {
  install_log_callback();
  reset_load_info();
  ModelPtr model(llama_model_load_from_file(path.c_str(), params));
  if (!model) return std::unexpected(fmt::format("加载 GGUF 失败 {}: {}", path.string(), kLibraryLoadFailed));
  return Loaded{std::move(model), snapshot_load_info()};
}

// The device list handed to llama.cpp; it must outlive the load.
struct DeviceChoice {
  std::vector<ggml_backend_dev_t> devices;  // null-terminated when not empty
};

llama_model_params apply_devices(llama_model_params params, const std::vector<size_t>& chosen, int32_t layers,
                                 DeviceChoice& keep) {
  if (chosen.empty()) return params;
  keep.devices.clear();
  for (size_t index : chosen) {
    ggml_backend_dev_t dev = index < ggml_backend_dev_count() ? ggml_backend_dev_get(index) : nullptr;
    if (dev == nullptr) {
      llama_model_params fallback = llama_model_default_params();
      fallback.n_gpu_layers = layers;
      return fallback;
    }
    keep.devices.push_back(dev);
  }
  keep.devices.push_back(nullptr);
  params.devices = keep.devices.data();
  return params;
}

uint64_t estimated_need(const std::filesystem::path& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  const uint64_t half = size / 2;
  return size > std::numeric_limits<uint64_t>::max() - half ? std::numeric_limits<uint64_t>::max() : size + half;
}

LoadAttempt load_fitted(const std::filesystem::path& path, const std::vector<size_t>& chosen) {
  DeviceChoice keep;
  llama_model_params mparams = apply_devices(llama_model_default_params(), chosen, kAllGpuLayers, keep);
  // A path is bytes: a name that is not UTF-8 is opened as given.
  const std::string native = path.string();
  if (native.find('\0') != std::string::npos) return std::unexpected(std::string("gguf 路径含 NUL 字节"));
  llama_context_params cparams = llama_context_default_params();
  cparams.n_threads = inference_threads();
  cparams.n_threads_batch = cparams.n_threads;
  cparams.n_ctx = 32768;
  const size_t slots = llama_max_devices();
  std::vector<size_t> margins(slots, size_t{1} << 30);
  std::vector<float> split(slots, 0.0f);
  std::vector<llama_model_tensor_buft_override> overrides(llama_max_tensor_buft_overrides() + 1,
                                                          llama_model_tensor_buft_override{nullptr, nullptr});
  install_log_callback();
  reset_load_info();
  const auto status = common_fit_params(native.c_str(), &mparams, &cparams, split.data(), overrides.data(),
                                        margins.data(), 2048, nullptr, GGML_LOG_LEVEL_INFO);
  if (status != COMMON_PARAMS_FIT_STATUS_SUCCESS) {
    return std::unexpected(fmt::format("部分 offload 求解失败（显存不足以放下），需退纯 CPU {}: {}", native,
                                       status == COMMON_PARAMS_FIT_STATUS_FAILURE ? "Failure" : "Error"));
  }
  auto loaded = load_with_params(path, mparams);
  if (!loaded) {
    return std::unexpected(fmt::format("加载 GGUF（部分 offload）失败 {}: {}", native, kLibraryLoadFailed));
  }
  return loaded;
}

LoadAttempt load_gpu_attempt(const std::vector<DeviceInfo>& devices, const std::filesystem::path& path) {
  const auto chosen = select_offload_devices(devices);
  const uint64_t need = estimated_need(path);
  uint64_t free = 0;
  for (const auto& d : devices) {
    if (d.type != DeviceType::gpu && d.type != DeviceType::igpu) continue;
    const bool counted = chosen.empty() || std::find(chosen.begin(), chosen.end(), d.index) != chosen.end();
    if (counted) free += d.memory_free;
  }
  if (free != 0 && free < need) return load_fitted(path, chosen);
  DeviceChoice keep;
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = kAllGpuLayers;
  params = apply_devices(params, chosen, kAllGpuLayers, keep);
  return load_with_params(path, params);
}

bool any_gpu_device(const std::vector<DeviceInfo>& devices) {
  return std::any_of(devices.begin(), devices.end(), [](const DeviceInfo& d) {
    return d.type == DeviceType::gpu || d.type == DeviceType::igpu;
  });
}

LoadAttempt load_cpu(const std::filesystem::path& path) {
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  return load_with_params(path, params);
}

LoadAttempt load_gguf_model(const std::filesystem::path& path) {
  if (gpu_layers_from_env() == 0) return load_cpu(path);
  const auto devices = list_devices();
  // Without any GPU device the model is on the CPU whatever the layer
  // setting: one attempt, whose failure is the CPU's own.
  if (!any_gpu_device(devices)) {
    auto loaded = load_cpu(path);
    if (loaded && !loaded->info.offloaded_layers) loaded->info.offloaded_layers = 0;
    return loaded;
  }
  auto gpu = load_gpu_attempt(devices, path);
  if (gpu) return gpu;
  auto cpu = load_cpu(path);
  if (!cpu) return std::unexpected(fmt::format("GPU 加载失败（{}）；CPU 回退亦失败：{}", gpu.error(), cpu.error()));
  if (!cpu->info.offloaded_layers) cpu->info.offloaded_layers = 0;
  return cpu;
}

std::optional<std::string> read_chat_template(const llama_model* model) {
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (tmpl == nullptr || text::trim(text::to_valid_utf8(tmpl)).empty()) return std::nullopt;
  return std::string(tmpl);
}

// llama.cpp asserts on some header values instead of failing the load, which
// would end the whole process: those files are refused before it reads them,
// with the text that names the value (and no word the servers' load-failure
// wording would replace). A projector or adapter named as the model gets its
// own text too, and so does a file whose tensor data ends early (a download
// cut short): llama.cpp's failed load would read as a damaged file or a lack
// of memory.
std::optional<std::string> refused_before_load(const std::filesystem::path& model_path) {
  auto probe = probe_gguf_file(model_path);
  if (!probe) return std::nullopt;
  if (probe->out_of_bounds) return std::move(probe->out_of_bounds);
  if (probe->kind == GgufKind::Projector) return std::string(kIsProjector);
  if (probe->kind == GgufKind::LoraAdapter) return std::string(kIsLoraAdapter);
  if (!probe->complete) return std::string(kIncompleteFile);
  return std::nullopt;
}

LoadResult build_cell(const std::filesystem::path& model_path, const std::optional<std::filesystem::path>& mmproj) {
  if (auto refused = refused_before_load(model_path))
    return std::unexpected(GeneralError{std::move(*refused)});
  auto backend = init_backend_once();
  if (!backend) return std::unexpected(GeneralError{backend.error()});
  auto loaded = load_gguf_model(model_path);
  if (!loaded) return std::unexpected(GeneralError{loaded.error()});
  if (mmproj && mmproj->native().find('\0') != std::string::npos) {
    return std::unexpected(GeneralError{std::string(kProjectorPathHasNul)});
  }
  auto impl = std::make_unique<ModelCell::Impl>();
  impl->backend = std::move(*backend);
  impl->model = std::move(loaded->model);
  impl->load_info = std::move(loaded->info);
  impl->mmproj_path = mmproj;
  impl->chat_template = read_chat_template(impl->model.get());
  return std::make_unique<ModelCell>(std::move(impl));
}

}  // namespace

LoadResult load_model_cell_text_only(const std::filesystem::path& model) { return build_cell(model, std::nullopt); }

LoadResult load_model_cell_with_mmproj(const std::filesystem::path& model, const std::filesystem::path& mmproj) {
  return build_cell(model, mmproj);
}

std::optional<std::string> check_gguf_loads(const std::filesystem::path& model) {
  if (auto refused = refused_before_load(model)) return refused;
  auto backend = init_backend_once();
  if (!backend) return "引擎后端初始化失败：" + backend.error();
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 0;
  params.vocab_only = true;
  install_log_callback();
  ModelPtr loaded(llama_model_load_from_file(model.c_str(), params));
  if (!loaded) return std::string(kLibraryLoadFailed);
  return std::nullopt;
}

}  // namespace ardvex::llamacpp
