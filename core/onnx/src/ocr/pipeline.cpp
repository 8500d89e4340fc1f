#include "ocr/pipeline.hpp"

#include "ocr/reading_order.hpp"

namespace ardvex::onnx::ocr {

OcrPipeline::OcrPipeline(TextDetector detector, TextRecognizer recognizer)
    : detector_(std::move(detector)), recognizer_(std::move(recognizer)) {}

OnnxResult<OcrPipeline> OcrPipeline::build(const OcrModelFiles& files, const SessionSettings& session,
                                           const DetectionSettings& detection) {
  auto detector = TextDetector::open(files.detector, session, detection);
  if (!detector) return std::unexpected(detector.error());
  auto recognizer = TextRecognizer::open(files.recognizer, files.dictionary, session);
  if (!recognizer) return std::unexpected(recognizer.error());
  return OcrPipeline(std::move(*detector), std::move(*recognizer));
}

OnnxResult<std::vector<std::vector<TextRegion>>> OcrPipeline::predict(const std::vector<cv::Mat>& images) {
  std::vector<std::vector<TextRegion>> results;
  results.reserve(images.size());
  for (const auto& image : images) {
    auto regions = predict_one(image);
    if (!regions) return std::unexpected(regions.error());
    results.push_back(std::move(*regions));
  }
  return results;
}

OnnxResult<std::vector<TextRegion>> OcrPipeline::predict_one(const cv::Mat& image) {
  auto boxes = detector_.detect(image);
  if (!boxes) return std::unexpected(boxes.error());
  std::vector<TextRegion> regions;
  regions.reserve(boxes->size());
  for (const auto& box : *boxes) regions.push_back({box, std::nullopt, std::nullopt});
  sort_for_reading(regions);

  std::vector<cv::Mat> crops;
  crops.reserve(regions.size());
  for (const auto& region : regions) crops.push_back(crop_region(image, region.box));
  auto read = recognizer_.recognize(crops);
  if (!read) return std::unexpected(read.error());
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!(*read)[i]) continue;
    regions[i].text = std::move((*read)[i]->text);
    regions[i].confidence = (*read)[i]->confidence;
  }
  return regions;
}

}  // namespace ardvex::onnx::ocr
