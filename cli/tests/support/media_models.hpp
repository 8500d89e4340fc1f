// Library entries of the picture and speech models the tests install: the
// real OCR models the bootstrap unpacks, the generated speech graphs, and the
// tiny chat model as a vision OCR model with and without its projector.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::testing {

// "tinyrapid:v1", an OCR model made of the packaged detector, recogniser and dictionary.
inline LibraryModel onnx_ocr_library_model(const std::filesystem::path& package_dir) {
  const auto files = onnx::ocr_model_files_in_package(package_dir);
  return {"tinyrapid",
          "v1",
          {},
          models::Category::ocr,
          {{files.detector, models::Consumer::onnx_ocr_det},
           {files.recognizer, models::Consumer::onnx_ocr_rec},
           {files.dictionary, models::Consumer::onnx_ocr_dict}}};
}

// The speech model's own files among the generated graphs in `dir`.
inline std::vector<LibraryFile> onnx_asr_library_files(const std::filesystem::path& dir) {
  return {{dir / "encoder.int8.onnx", models::Consumer::onnx_asr_encoder},
          {dir / "decoder.int8.onnx", models::Consumer::onnx_asr_decoder},
          {dir / "ctc.int8.onnx", models::Consumer::onnx_asr_ctc},
          {dir / "tokens.txt", models::Consumer::onnx_asr_tokens},
          {dir / "cmvn.ark", models::Consumer::onnx_asr_cmvn}};
}

// "tinyocr:v1" reads pictures (`chat` with the tiny vision projector);
// "tinyblind:v1" is the same weights without the projector.
inline std::vector<LibraryModel> vision_ocr_library_models(const std::filesystem::path& chat) {
  return {{"tinyocr",
           "v1",
           {},
           models::Category::ocr,
           {{chat}, {tiny_vision_projector(), models::Consumer::llamacpp_mmproj}}},
          {"tinyblind", "v1", {}, models::Category::ocr, {{chat}}}};
}

}  // namespace ardvex::testing
