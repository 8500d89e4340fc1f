// The ONNX Runtime that every ONNX back end shares. The library is loaded at
// run time (ORT_DYLIB_PATH, else beside the executable) after the version
// probe has accepted it; its C++ API is initialised once per process, and one
// environment serves every session.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <string>

#include "ardvex/common/result.hpp"

namespace ardvex::onnx {

enum class OnnxErrc {
  RuntimeUnavailable,  // the library is missing, unusable or too old
  Load,                // a model file cannot be read or built into a session
  Run,                 // a session failed while running
  Output,              // an output is missing or has an unexpected shape or type
};

template <class T>
using OnnxResult = Result<T, OnnxErrc>;
using OnnxError = Error<OnnxErrc>;

// Probes the library and initialises the C++ API; safe to call from any
// thread, any number of times. The error carries the probe's user text.
OnnxResult<void> ensure_onnx_runtime();

// The process-wide environment; call only after ensure_onnx_runtime succeeded.
Ort::Env& onnx_env();

}  // namespace ardvex::onnx
