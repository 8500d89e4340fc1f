#include "ardvex/onnx/session_steps.hpp"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <utility>

#include "ardvex/common/ort_guard.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::onnx {

namespace {

// The CPU provider's registration is a plain export of the library, not
// part of the API table, and the library is loaded at run time.
using AppendCpuProvider = OrtStatus* (*)(OrtSessionOptions*, int);

AppendCpuProvider cpu_provider_entry() {
  static std::once_flag once;
  static AppendCpuProvider entry = nullptr;
  std::call_once(once, [] {
    auto lib = platform::SharedLibrary::open(resolve_onnx_runtime_path());
    if (!lib) return;
    if (auto symbol = lib->symbol("OrtSessionOptionsAppendExecutionProvider_CPU")) {
      entry = reinterpret_cast<AppendCpuProvider>(*symbol);
      lib->leak();
    }
  });
  return entry;
}

void append_cpu_provider(Ort::SessionOptions& options, bool use_arena) {
  AppendCpuProvider entry = cpu_provider_entry();
  if (entry == nullptr) {
    throw Ort::Exception("the runtime exports no CPU execution provider", ORT_NOT_IMPLEMENTED);
  }
  Ort::ThrowOnError(entry(options, use_arena ? 1 : 0));
}

template <class F>
OnnxResult<void> step(std::string_view text, F&& work) {
  try {
    work();
    return {};
  } catch (const Ort::Exception& e) {
    return fail(OnnxErrc::Load, fmt::format(fmt::runtime(text), e.what()));
  }
}

}  // namespace

OnnxResult<Ort::Session> open_session_in_steps(const std::filesystem::path& model,
                                               const SessionSettings& settings,
                                               const SessionStepTexts& texts) {
  if (auto ready = ensure_onnx_runtime(); !ready) return std::unexpected(ready.error());
  Ort::SessionOptions options{nullptr};
  const auto create = [&] { options = Ort::SessionOptions(); };
  const auto provider = [&] { append_cpu_provider(options, settings.cpu_memory_arena); };
  const auto memory_pattern = [&] {
    if (settings.memory_pattern) {
      options.EnableMemPattern();
    } else {
      options.DisableMemPattern();
    }
  };
  const auto threads = [&] {
    if (settings.intra_op_threads > 0) options.SetIntraOpNumThreads(settings.intra_op_threads);
    if (settings.inter_op_threads > 0) options.SetInterOpNumThreads(settings.inter_op_threads);
  };
  // In order; the first failure ends the build.
  const std::pair<std::string_view, std::function<void()>> steps[] = {{texts.builder, create},
                                                                      {texts.cpu_provider, provider},
                                                                      {texts.memory_pattern, memory_pattern},
                                                                      {texts.threads, threads}};
  for (const auto& [text, work] : steps) {
    if (auto r = step(text, work); !r) return std::unexpected(r.error());
  }
  try {
    return Ort::Session(onnx_env(), model.c_str(), options);
  } catch (const Ort::Exception& e) {
    return fail(OnnxErrc::Load, fmt::format(fmt::runtime(texts.load), model.string(), e.what()));
  }
}

}  // namespace ardvex::onnx
