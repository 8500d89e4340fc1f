// The OCR back end lives in a module beside the executable, loaded the first
// time an OCR model is opened. Its image library, and the BLAS that comes
// with it and starts its threads at load, would otherwise slow the start of
// every command, `ardvex list` included.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/onnx/ocr_model_files.hpp"

namespace ardvex::onnx {

inline constexpr std::string_view kOcrModuleFileName = "libardvex_ocr.so";

using OcrBackendResult = std::expected<std::unique_ptr<llamacpp::InferenceBackend>, std::string>;

// Loads the module (once per process) and opens the model's files in it.
// Every error, the module missing or from another build included, is a
// complete user message.
OcrBackendResult load_onnx_ocr_backend(const OcrModelFiles& files);

}  // namespace ardvex::onnx
