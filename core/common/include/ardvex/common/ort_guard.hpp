// Whether a usable ONNX Runtime library is present. The first call in a
// process loads the library (ORT_DYLIB_PATH, else libonnxruntime.so beside
// the executable or on the loader's path), checks OrtGetApiBase and the
// version, and keeps the answer for the rest of the process; a usable
// library stays loaded. A failure carries a complete user message and only
// disables the features that need ONNX Runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ardvex/common/result.hpp"

namespace ardvex {

enum class OrtProbeErrc {
  Unusable,  // cannot be loaded, no entry point, or no API base
  TooOld,
};

using OrtProbeResult = Result<void, OrtProbeErrc>;

// Every caller asks for 1.23 or later.
inline constexpr uint32_t kOrtRequiredMajor = 1;
inline constexpr uint32_t kOrtRequiredMinor = 23;

OrtProbeResult onnx_runtime_probe_result(uint32_t required_minor);
std::filesystem::path resolve_onnx_runtime_path();
OrtProbeResult probe_onnx_runtime(const std::filesystem::path& library, uint32_t required_minor);
std::string onnx_runtime_unusable_text();
std::string onnx_runtime_too_old_text(std::string_view version, uint32_t required_minor);

struct OrtVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};
// The first two components of a version text; a missing, empty,
// non-numeric or over-wide component reads as 0.
OrtVersion parse_ort_version(std::string_view text);

// Start-up: when ORT_DYLIB_PATH is unset and the executable's folder holds
// the library as a regular file, points the variable at it (for this process
// and its children). An existing value is never changed.
void init_ort_dylib_path_env();

}  // namespace ardvex
