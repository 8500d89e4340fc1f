#include "ardvex/onnx/runtime.hpp"

#include <mutex>
#include <optional>

#include "ardvex/common/ort_guard.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::onnx {

namespace {

// The probe left the library loaded; opening it again only finds it.
OnnxResult<const OrtApi*> load_api() {
  auto lib = platform::SharedLibrary::open(resolve_onnx_runtime_path());
  if (!lib) return fail(OnnxErrc::RuntimeUnavailable, onnx_runtime_unusable_text());
  auto entry = lib->symbol("OrtGetApiBase");
  if (!entry) return fail(OnnxErrc::RuntimeUnavailable, onnx_runtime_unusable_text());
  using GetApiBase = const OrtApiBase* (*)();
  const OrtApiBase* base = reinterpret_cast<GetApiBase>(*entry)();
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) return fail(OnnxErrc::RuntimeUnavailable, onnx_runtime_unusable_text());
  lib->leak();
  return api;
}

OnnxResult<void> initialise() {
  if (auto probe = onnx_runtime_probe_result(kOrtRequiredMinor); !probe) {
    return fail(OnnxErrc::RuntimeUnavailable, probe.error().context);
  }
  auto api = load_api();
  if (!api) return std::unexpected(api.error());
  Ort::InitApi(*api);
  return {};
}

}  // namespace

OnnxResult<void> ensure_onnx_runtime() {
  static std::once_flag once;
  static std::optional<OnnxResult<void>> outcome;
  std::call_once(once, [] { outcome.emplace(initialise()); });
  return *outcome;
}

Ort::Env& onnx_env() {
  // Warnings only: the runtime's informational lines would drown our log.
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "ardvex");
  return env;
}

}  // namespace ardvex::onnx
