#include "ardvex/onnx/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "ardvex/common/system_info.hpp"

namespace ardvex::onnx {
namespace fs = std::filesystem;

int usable_intra_op_threads() { return static_cast<int>(platform::usable_cpu_count()); }

namespace {

Ort::SessionOptions build_options(const SessionSettings& settings) {
  Ort::SessionOptions options;
  if (settings.intra_op_threads > 0) options.SetIntraOpNumThreads(settings.intra_op_threads);
  if (settings.inter_op_threads > 0) options.SetInterOpNumThreads(settings.inter_op_threads);
  if (!settings.spin_waiting) options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  if (settings.memory_pattern) {
    options.EnableMemPattern();
  } else {
    options.DisableMemPattern();
  }
  options.SetGraphOptimizationLevel(settings.optimization);
  if (!settings.cpu_memory_arena) options.DisableCpuMemArena();
  return options;
}

std::vector<std::string> names_of(size_t count, auto&& name_at) {
  std::vector<std::string> names;
  names.reserve(count);
  Ort::AllocatorWithDefaultOptions allocator;
  for (size_t i = 0; i < count; ++i) names.emplace_back(name_at(i, allocator).get());
  return names;
}

OnnxResult<void> require_names(const std::vector<std::string>& present,
                               const std::vector<std::string_view>& required, std::string_view what) {
  for (std::string_view name : required) {
    if (std::ranges::find(present, name) == present.end()) {
      return fail(OnnxErrc::Load, fmt::format("the model has no {} named \"{}\"", what, name));
    }
  }
  return {};
}

}  // namespace

OnnxResult<Ort::Session> open_session(const fs::path& model, const SessionSettings& settings) {
  if (auto ready = ensure_onnx_runtime(); !ready) return std::unexpected(ready.error());
  std::error_code ec;
  if (!fs::is_regular_file(model, ec)) {
    return fail(OnnxErrc::Load, fmt::format("model file {} is missing", model.string()));
  }
  auto session = contained(OnnxErrc::Load,
                           [&] { return Ort::Session(onnx_env(), model.c_str(), build_options(settings)); });
  if (!session) {
    return fail(OnnxErrc::Load, fmt::format("cannot load {}: {}", model.string(), session.error().context));
  }
  return std::move(*session);
}

std::vector<std::string> input_names(const Ort::Session& session) {
  return names_of(session.GetInputCount(), [&](size_t i, Ort::AllocatorWithDefaultOptions& a) {
    return session.GetInputNameAllocated(i, a);
  });
}

std::vector<std::string> output_names(const Ort::Session& session) {
  return names_of(session.GetOutputCount(), [&](size_t i, Ort::AllocatorWithDefaultOptions& a) {
    return session.GetOutputNameAllocated(i, a);
  });
}

OnnxResult<void> require_inputs(const Ort::Session& session, const std::vector<std::string_view>& required) {
  return require_names(input_names(session), required, "input");
}

OnnxResult<void> require_outputs(const Ort::Session& session, const std::vector<std::string_view>& required) {
  return require_names(output_names(session), required, "output");
}

OnnxResult<std::vector<Ort::Value>> run_session(Ort::Session& session,
                                                const std::vector<const char*>& in_names,
                                                const std::vector<Ort::Value>& inputs,
                                                const std::vector<const char*>& out_names) {
  if (in_names.size() != inputs.size()) return fail(OnnxErrc::Run, "input names and values differ in number");
  return contained(OnnxErrc::Run, [&] {
    return session.Run(Ort::RunOptions{nullptr}, in_names.data(), inputs.data(), inputs.size(),
                       out_names.data(), out_names.size());
  });
}

}  // namespace ardvex::onnx
