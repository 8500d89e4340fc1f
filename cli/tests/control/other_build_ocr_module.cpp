// An OCR module as another build would leave it beside the executable: the
// right symbols, the wrong stamp. Opening a back end through it must never
// get as far as calling in.
#include <cstdlib>

#include "ardvex/onnx/ocr_module.hpp"

extern "C" __attribute__((visibility("default"))) const char* ardvex_ocr_module_stamp() {
  return "ardvex 0.0.0 another build";
}

extern "C" __attribute__((visibility("default"))) void ardvex_ocr_build_backend(
    const ardvex::onnx::OcrModelFiles&, ardvex::onnx::OcrBackendResult&) {
  std::abort();
}
