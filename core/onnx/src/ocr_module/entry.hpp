// What the OCR module exports: a stamp naming the build it belongs to, and
// the function that opens a back end. Both sides are C++ of one build; the
// stamp keeps a module left over from another build from being called.
#pragma once

#include "ardvex/onnx/ocr_module.hpp"

#ifndef ARDVEX_OCR_MODULE_STAMP
#error "ARDVEX_OCR_MODULE_STAMP must name the build"
#endif

namespace ardvex::onnx::ocr_module {

inline constexpr const char* kStampSymbol = "ardvex_ocr_module_stamp";
inline constexpr const char* kBuildSymbol = "ardvex_ocr_build_backend";
inline constexpr std::string_view kStamp = ARDVEX_OCR_MODULE_STAMP;

using StampFunction = const char* (*)();
using BuildFunction = void (*)(const OcrModelFiles& files, OcrBackendResult& out);

}  // namespace ardvex::onnx::ocr_module
