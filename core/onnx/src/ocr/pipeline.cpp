#include "ocr/pipeline.hpp"

#include <algorithm>

#include "ocr/gutter_split.hpp"
#include "ocr/line_boxes.hpp"
#include "ocr/line_crop.hpp"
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
  const cv::Mat lit = evenly_lit(image);
  auto detected = detector_.detect_lines(lit);
  if (!detected) return std::unexpected(detected.error());
  const std::vector<DetectedLine> found = merge_overlapping_lines(std::move(*detected));
  std::vector<Quad> merged;
  merged.reserve(found.size());
  for (const auto& line : found) merged.push_back(line.box);
  const std::vector<Quad> boxes = split_at_gutters(lit, std::move(merged));
  Regions regions;
  regions.reserve(boxes.size());
  for (const auto& box : boxes) regions.push_back({box, std::nullopt, std::nullopt});
  sort_for_reading(regions);

  // Each region's line is found again by its box, which the gutter cut and
  // the sort leave as it was; a region either made anew is cut as its box
  // says. A bowed line is read cut along its curve and cut straight, and
  // keeps the reading the recogniser is surer of.
  std::vector<cv::Mat> crops;
  crops.reserve(regions.size());
  std::vector<std::pair<size_t, size_t>> both;  // a bowed line's crop, and its straight one
  std::vector<cv::Mat> straight;
  for (size_t i = 0; i < regions.size(); ++i) {
    const auto& region = regions[i];
    const auto line = std::ranges::find_if(found, [&](const DetectedLine& l) { return l.box == region.box; });
    const auto curve = line == found.end() ? std::nullopt : bowed_line(line->box, line->outline);
    crops.push_back(curve ? crop_along(image, *curve) : crop_region(image, region.box));
    if (curve) {
      both.emplace_back(i, regions.size() + straight.size());
      straight.push_back(crop_region(image, region.box));
    }
  }
  for (auto& c : straight) crops.push_back(std::move(c));
  auto read = recognizer_.recognize(crops, stop);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<Regions>();
  auto& lines = **read;
  for (const auto& [bent, plain] : both) {
    if (lines[plain] && (!lines[bent] || lines[plain]->confidence > lines[bent]->confidence)) {
      lines[bent] = std::move(lines[plain]);
    }
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!lines[i]) continue;
    regions[i].text = std::move(lines[i]->text);
    regions[i].confidence = lines[i]->confidence;
  }
  return std::optional<Regions>(std::move(regions));
}

}  // namespace ardvex::onnx::ocr
