// Detection, cropping, recognition and reading order over whole images. The
// sessions are opened once and reused for every image.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/detector.hpp"
#include "ocr/recognizer.hpp"

namespace ardvex::onnx::ocr {

class OcrPipeline {
 public:
  static OnnxResult<OcrPipeline> build(const OcrModelFiles& files, const SessionSettings& session,
                                       const DetectionSettings& detection);

  // For each image (8-bit, three channels, blue first) its regions in
  // reading order.
  OnnxResult<std::vector<std::vector<TextRegion>>> predict(const std::vector<cv::Mat>& images);

 private:
  OcrPipeline(TextDetector detector, TextRecognizer recognizer);
  OnnxResult<std::vector<TextRegion>> predict_one(const cv::Mat& image);

  TextDetector detector_;
  TextRecognizer recognizer_;
};

}  // namespace ardvex::onnx::ocr
