// The generation parameters of a request: the catalog's factory defaults for
// the named model, overridden by the user's saved per-model settings,
// overridden by the request's own values, with the built-in values last.
//
// Invariants: a float counts only when it is finite; values that reach the
// merge from any source are clamped to their ranges, except a request's
// max_tokens, which is taken as given; the context is never below 512.
// Store and registry failures never fail a request; they drop the overrides.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ardvex/settings/model_settings.hpp"
#include "engine/resolution/directory.hpp"

namespace ardvex::resolution {

// The merged generation parameters of a chat job.
struct GenerationParams {
  uint64_t max_tokens = 8192;
  float temperature = 0.7f;
  float top_p = 0.9f;
  int32_t top_k = 0;
  int32_t repeat_last_n = 64;
  float repeat_penalty = 1.1f;
  uint32_t n_ctx = 32768;
  std::optional<bool> enable_thinking;  // absent: the template's default
  float min_p = 0.0f;                   // asked for by a request only; 0: off

  bool operator==(const GenerationParams&) const = default;
};

struct RequestParams {
  std::optional<uint64_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<bool> enable_thinking;
  std::optional<int32_t> top_k;  // 0 samples from the whole vocabulary
  std::optional<float> min_p;
  std::optional<float> repeat_penalty;
};

struct BuiltinParams {
  uint64_t max_tokens;
  float temperature;
  float top_p;
};
inline constexpr BuiltinParams kServeBuiltins{8192, 0.7f, 0.9f};
inline constexpr BuiltinParams kRunBuiltins{2048, 0.0f, 0.8f};

GenerationParams merge_generation_params(const std::optional<settings::ModelSettings>& factory,
                                         const std::optional<settings::ModelSettings>& user,
                                         const RequestParams& request, const BuiltinParams& builtin);
// User, then factory, then the default; at least 512.
uint32_t effective_n_ctx(const std::optional<settings::ModelSettings>& factory,
                         const std::optional<settings::ModelSettings>& user, uint32_t fallback);
// (max output tokens, context); a max of 0 becomes 1.
std::pair<uint64_t, uint32_t> ocr_asr_limits(const std::optional<settings::ModelSettings>& factory,
                                             const std::optional<settings::ModelSettings>& user,
                                             uint64_t default_max, uint32_t default_ctx);
uint32_t task_context_default(Category category);

// The server's per-model settings store, absent when it could not be opened.
struct SettingsHandle {
  std::mutex mutex;
  std::optional<settings::ModelSettingsStore> store;
};

std::optional<settings::ModelSettings> read_model_overrides(SettingsHandle* handle,
                                                            std::string_view model_id);

struct ModelParamSources {
  std::optional<settings::ModelSettings> factory;
  std::optional<settings::ModelSettings> user;
};
ModelParamSources resolve_model_params(const ModelDirectory& directory, SettingsHandle* handle,
                                       const std::optional<std::string>& requested);

GenerationParams resolve_chat_generation_params(const ModelDirectory& directory, SettingsHandle* handle,
                                                const std::optional<std::string>& requested,
                                                const RequestParams& request);
uint32_t resolve_embedding_params(const ModelDirectory& directory, SettingsHandle* handle,
                                  const std::optional<std::string>& requested);
std::pair<uint64_t, uint32_t> resolve_ocr_asr_generation_params(const ModelDirectory& directory,
                                                                SettingsHandle* handle,
                                                                const std::optional<std::string>& requested,
                                                                bool speech);
uint32_t resolve_context_size(const ModelDirectory& directory, SettingsHandle* handle,
                              const std::optional<std::string>& model_id, Category task);

// The context shown for a catalog chat-style model: its resolved context,
// capped by the installed file's training context (read once per file
// version), at least 512.
uint32_t catalog_model_context_size(const ModelDirectory& directory, SettingsHandle* handle,
                                    const CatalogEntry& entry);

}  // namespace ardvex::resolution
