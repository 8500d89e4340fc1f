// Detection, cropping, recognition and reading order over whole images. The
// sessions are opened once and reused for every image.
#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "ardvex/onnx/ocr_model_files.hpp"
#include "ocr/lines/detector.hpp"
#include "ocr/recognition/line_reader.hpp"

namespace ardvex::onnx::ocr {

class OcrPipeline {
 public:
  static OnnxResult<OcrPipeline> build(const OcrModelFiles& files, const SessionSettings& session,
                                       const DetectionSettings& detection);

  using Regions = std::vector<TextRegion>;

  // For each image (8-bit, three channels, blue first) its regions in
  // reading order; nothing once `stop` gave the read up (it is asked before
  // each batch of lines, the first right after detection).
  OnnxResult<std::optional<std::vector<Regions>>> predict(const std::vector<cv::Mat>& images,
                                                          const StopCheck& stop = {});

 private:
  OcrPipeline(TextDetector detector, LineReader reader);
  OnnxResult<std::optional<Regions>> predict_one(const cv::Mat& image, const StopCheck& stop);

  TextDetector detector_;
  LineReader reader_;
};

}  // namespace ardvex::onnx::ocr
