// The three files an OCR model is made of, and where the packaged PP-OCRv4
// models keep them. The package's names differ from the store's blob roles,
// so this is the one place that ties the two together.
#pragma once

#include <filesystem>

namespace ardvex::onnx {

struct OcrModelFiles {
  std::filesystem::path detector;    // blob role onnx-ocr-det
  std::filesystem::path recognizer;  // blob role onnx-ocr-rec
  std::filesystem::path dictionary;  // blob role onnx-ocr-dict
};

// The files inside an unpacked copy of the packaged models (its root folder,
// which holds assets/). The package's angle classifier has no role and is
// not used.
OcrModelFiles ocr_model_files_in_package(const std::filesystem::path& package_root);

}  // namespace ardvex::onnx
