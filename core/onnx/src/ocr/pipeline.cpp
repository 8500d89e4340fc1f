#include "ocr/pipeline.hpp"

#include <opencv2/core/utility.hpp>

#include "ocr/line_boxes.hpp"
#include "ocr/page_light.hpp"
#include "ocr/reading_order.hpp"
#include "ocr/specks.hpp"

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

OnnxResult<std::optional<std::vector<OcrPipeline::Regions>>> OcrPipeline::predict(
    const std::vector<cv::Mat>& images, const StopCheck& stop) {
  std::vector<Regions> results;
  results.reserve(images.size());
  for (const auto& image : images) {
    auto regions = predict_one(image, stop);
    if (!regions) return std::unexpected(regions.error());
    if (!*regions) return std::optional<std::vector<Regions>>();
    results.push_back(std::move(**regions));
  }
  return std::optional<std::vector<Regions>>(std::move(results));
}

OnnxResult<std::optional<OcrPipeline::Regions>> OcrPipeline::predict_one(const cv::Mat& picture,
                                                                        const StopCheck& stop) {
  const cv::Mat image = without_specks(picture);
  // The detector sees the page evenly lit; the recogniser evens out each
  // line's light itself, from the page as it came.
  auto detected = detector_.detect(evenly_lit(image));
  if (!detected) return std::unexpected(detected.error());
  const std::vector<Quad> boxes = merge_overlapping_line_boxes(std::move(*detected));
  Regions regions;
  regions.reserve(boxes.size());
  for (const auto& box : boxes) regions.push_back({box, std::nullopt, std::nullopt});
  sort_for_reading(regions);

  // Lines are cut out side by side: one at a time, a page of many lines
  // would keep the processors waiting before the first is read.
  std::vector<cv::Mat> crops(regions.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(regions.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      crops[static_cast<size_t>(i)] = crop_region(image, regions[static_cast<size_t>(i)].box);
    }
  });
  auto read = recognizer_.recognize(crops, stop);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<Regions>();
  auto& lines = **read;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!lines[i]) continue;
    regions[i].text = std::move(lines[i]->text);
    regions[i].confidence = lines[i]->confidence;
  }
  return std::optional<Regions>(std::move(regions));
}

}  // namespace ardvex::onnx::ocr
