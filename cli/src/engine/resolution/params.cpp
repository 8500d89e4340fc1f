#include "engine/resolution/params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/gguf_probe_cache.hpp"

namespace ardvex::resolution {

namespace {

constexpr std::string_view kResolveTarget = "ardvex::serve::resolve";
constexpr std::string_view kNoStore =
    "每模型参数库不可用（启动时打开失败），本进程内所有用户覆盖参数一律不生效、只用 catalog 出厂默认";
constexpr std::string_view kReadFailed = "读模型覆盖参数失败（降级用 catalog 出厂默认）: {}";
constexpr std::string_view kBaseNotInCatalog = "ft 底模 {} 不在精选库，出厂默认参数不可用、回退内置兜底";
constexpr uint32_t kMinCtx = 512;

std::optional<float> finite(const std::optional<float>& v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

template <class F>
std::optional<float> first_float(F get, const std::optional<settings::ModelSettings>& a,
                                 const std::optional<settings::ModelSettings>& b) {
  if (a) {
    if (auto v = finite(get(*a))) return v;
  }
  if (b) {
    if (auto v = finite(get(*b))) return v;
  }
  return std::nullopt;
}

}  // namespace

uint32_t task_context_default(Category category) {
  switch (category) {
    case Category::Embed:
      return 8192;
    case Category::Ocr:
    case Category::Asr:
      return 16384;
    default:
      return 32768;
  }
}

uint32_t effective_n_ctx(const std::optional<settings::ModelSettings>& factory,
                         const std::optional<settings::ModelSettings>& user, uint32_t fallback) {
  uint32_t n = fallback;
  if (user && user->n_ctx) {
    n = *user->n_ctx;
  } else if (factory && factory->n_ctx) {
    n = *factory->n_ctx;
  }
  return std::max(n, kMinCtx);
}

std::pair<uint64_t, uint32_t> ocr_asr_limits(const std::optional<settings::ModelSettings>& factory,
                                             const std::optional<settings::ModelSettings>& user,
                                             uint64_t default_max, uint32_t default_ctx) {
  uint64_t max = default_max;
  if (user && user->max_output_tokens) {
    max = *user->max_output_tokens;
  } else if (factory && factory->max_output_tokens) {
    max = *factory->max_output_tokens;
  }
  return {std::max<uint64_t>(max, 1), effective_n_ctx(factory, user, default_ctx)};
}

GenerationParams merge_generation_params(const std::optional<settings::ModelSettings>& factory,
                                         const std::optional<settings::ModelSettings>& user,
                                         const RequestParams& request, const BuiltinParams& builtin) {
  GenerationParams p;
  auto temperature = finite(request.temperature);
  if (!temperature) temperature = first_float([](const auto& s) { return s.temperature; }, user, factory);
  p.temperature = temperature ? std::clamp(*temperature, 0.0f, 2.0f) : builtin.temperature;

  auto top_p = finite(request.top_p);
  if (!top_p) top_p = first_float([](const auto& s) { return s.top_p; }, user, factory);
  p.top_p = top_p ? std::clamp(*top_p, 0.0f, 1.0f) : builtin.top_p;

  if (request.top_k) {
    p.top_k = std::max(*request.top_k, 0);
  } else if (user && user->top_k) {
    p.top_k = std::max(*user->top_k, 0);
  } else if (factory && factory->top_k && *factory->top_k > 0) {
    p.top_k = *factory->top_k;
  } else {
    p.top_k = 0;
  }

  if (user && user->repeat_last_n) {
    p.repeat_last_n = std::max(*user->repeat_last_n, 0);
  } else if (factory && factory->repeat_last_n) {
    p.repeat_last_n = std::max(*factory->repeat_last_n, 0);
  } else {
    p.repeat_last_n = 64;
  }

  auto penalty = finite(request.repeat_penalty);
  if (!penalty) penalty = first_float([](const auto& s) { return s.repeat_penalty; }, user, factory);
  p.repeat_penalty = penalty ? std::clamp(*penalty, 0.01f, 4.0f) : 1.1f;

  // Only a request asks for it; neither the catalog nor the user's settings hold one.
  const auto min_p = finite(request.min_p);
  p.min_p = min_p ? std::clamp(*min_p, 0.0f, 1.0f) : 0.0f;

  p.n_ctx = effective_n_ctx(factory, user, 32768);

  if (request.enable_thinking) {
    p.enable_thinking = request.enable_thinking;
  } else if (user && user->enable_thinking) {
    p.enable_thinking = user->enable_thinking;
  } else if (factory && factory->enable_thinking) {
    p.enable_thinking = factory->enable_thinking;
  }

  if (request.max_tokens) {
    p.max_tokens = *request.max_tokens;
  } else if (user && user->max_output_tokens && *user->max_output_tokens != 0) {
    p.max_tokens = *user->max_output_tokens;
  } else if (factory && factory->max_output_tokens && *factory->max_output_tokens != 0) {
    p.max_tokens = *factory->max_output_tokens;
  } else {
    p.max_tokens = builtin.max_tokens;
  }
  return p;
}

std::optional<settings::ModelSettings> read_model_overrides(SettingsHandle* handle,
                                                            std::string_view model_id) {
  static std::atomic<bool> warned_missing{false};
  if (!handle) {
    if (!warned_missing.exchange(true)) log::warn(kResolveTarget, kNoStore);
    return std::nullopt;
  }
  // Paths and other texts that cannot be a settings key have no row.
  if (!settings::is_valid_settings_model_id(model_id)) return std::nullopt;
  std::lock_guard lock(handle->mutex);
  if (!handle->store) {
    if (!warned_missing.exchange(true)) log::warn(kResolveTarget, kNoStore);
    return std::nullopt;
  }
  auto row = settings::get_model_settings(*handle->store, model_id);
  if (!row) {
    log::warn(kResolveTarget, fmt::format(fmt::runtime(kReadFailed), row.error().context));
    return std::nullopt;
  }
  return *row;
}

ModelParamSources resolve_model_params(const ModelDirectory& directory, SettingsHandle* handle,
                                       const std::optional<std::string>& requested) {
  if (!requested) return {};
  if (auto entry = directory.find_catalog_model(*requested)) {
    return {entry->defaults, read_model_overrides(handle, entry->run_id)};
  }
  if (auto custom = directory.lookup_custom_model(*requested)) {
    ModelParamSources out;
    if (auto base = directory.find_catalog_model(custom->base_id)) {
      out.factory = base->defaults;
    } else {
      log::warn(kResolveTarget, fmt::format(fmt::runtime(kBaseNotInCatalog), custom->base_id));
    }
    out.user = read_model_overrides(handle, custom->id);
    return out;
  }
  if (auto imported = directory.lookup_imported_model(*requested)) {
    return {std::nullopt, read_model_overrides(handle, imported->id)};
  }
  return {std::nullopt, read_model_overrides(handle, *requested)};
}

GenerationParams resolve_chat_generation_params(const ModelDirectory& directory, SettingsHandle* handle,
                                                const std::optional<std::string>& requested,
                                                const RequestParams& request) {
  const auto sources = resolve_model_params(directory, handle, requested);
  return merge_generation_params(sources.factory, sources.user, request, kServeBuiltins);
}

uint32_t resolve_context_size(const ModelDirectory& directory, SettingsHandle* handle,
                              const std::optional<std::string>& model_id, Category task) {
  const auto sources = resolve_model_params(directory, handle, model_id);
  return effective_n_ctx(sources.factory, sources.user, task_context_default(task));
}

uint32_t resolve_embedding_params(const ModelDirectory& directory, SettingsHandle* handle,
                                  const std::optional<std::string>& requested) {
  return resolve_context_size(directory, handle, requested, Category::Embed);
}

std::pair<uint64_t, uint32_t> resolve_ocr_asr_generation_params(const ModelDirectory& directory,
                                                                SettingsHandle* handle,
                                                                const std::optional<std::string>& requested,
                                                                bool speech) {
  const auto sources = resolve_model_params(directory, handle, requested);
  return ocr_asr_limits(sources.factory, sources.user, speech ? 2048 : 4096, 16384);
}

namespace {

std::optional<uint32_t> trained_context_of(const std::filesystem::path& path) {
  if (auto probe = llamacpp::process_gguf_probe_cache().probe(path)) return probe->context_length;
  return std::nullopt;
}

}  // namespace

uint32_t catalog_model_context_size(const ModelDirectory& directory, SettingsHandle* handle,
                                    const CatalogEntry& entry) {
  std::optional<uint32_t> trained;
  if (auto weights = directory.find_local_gguf(entry.run_id)) trained = trained_context_of(*weights);
  const uint32_t n = resolve_context_size(directory, handle, entry.run_id, entry.category);
  if (trained) return std::max(std::min(n, *trained), kMinCtx);
  return n;
}

}  // namespace ardvex::resolution
