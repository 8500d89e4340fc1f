// The two symbols the OCR module exports (its link keeps everything else
// local, so its copies of our libraries never meet the executable's).
#include "ardvex/onnx/ocr_backend.hpp"
#include "ocr_module/entry.hpp"

extern "C" __attribute__((visibility("default"))) const char* ardvex_ocr_module_stamp() {
  return ardvex::onnx::ocr_module::kStamp.data();
}

extern "C" __attribute__((visibility("default"))) void ardvex_ocr_build_backend(
    const ardvex::onnx::OcrModelFiles& files, ardvex::onnx::OcrBackendResult& out) {
  try {
    auto backend = ardvex::onnx::build_onnx_ocr_backend(files.detector, files.recognizer, files.dictionary);
    if (backend) {
      out = std::unique_ptr<ardvex::llamacpp::InferenceBackend>(std::move(*backend));
    } else {
      out = std::unexpected(std::move(backend.error()));
    }
  } catch (const std::exception& e) {
    // An exception must not cross into the executable's unwinder.
    out = std::unexpected(std::string("OCR 模型加载失败: ") + e.what());
  }
}
