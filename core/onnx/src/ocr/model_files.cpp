#include "ardvex/onnx/ocr_model_files.hpp"

namespace ardvex::onnx {

OcrModelFiles ocr_model_files_in_package(const std::filesystem::path& package_root) {
  const auto assets = package_root / "assets";
  return {
      .detector = assets / "ch_PP-OCRv4_det_infer.onnx",
      .recognizer = assets / "ch_PP-OCRv4_rec_infer.onnx",
      .dictionary = assets / "ppocr_keys_v1.txt",
  };
}

}  // namespace ardvex::onnx
