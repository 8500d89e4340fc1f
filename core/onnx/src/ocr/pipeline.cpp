#include "ocr/pipeline.hpp"

#include <algorithm>
#include <opencv2/core/utility.hpp>

#include "ocr/lines/box_crop.hpp"
#include "ocr/lines/gutter_split.hpp"
#include "ocr/lines/line_boxes.hpp"
#include "ocr/lines/line_crop.hpp"
#include "ocr/page/page_light.hpp"
#include "ocr/page/reading_order.hpp"
#include "ocr/page/specks.hpp"

namespace ardvex::onnx::ocr {

OcrPipeline::OcrPipeline(TextDetector detector, LineReader reader)
    : detector_(std::move(detector)), reader_(std::move(reader)) {}

OnnxResult<OcrPipeline> OcrPipeline::build(const OcrModelFiles& files, const SessionSettings& session,
                                           const DetectionSettings& detection) {
  auto detector = TextDetector::open(files.detector, session, detection);
  if (!detector) return std::unexpected(detector.error());
  auto recognizer = LineReader::open(files.recognizer, files.dictionary, session);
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
  // keeps the reading the recogniser is surer of. Lines are cut out side by
  // side: one at a time, a page of many lines would keep the processors
  // waiting before the first is read.
  const auto side_by_side = [](size_t count, const auto& job) {
    cv::parallel_for_(cv::Range(0, static_cast<int>(count)), [&](const cv::Range& range) {
      for (int i = range.start; i < range.end; ++i) job(static_cast<size_t>(i));
    });
  };
  std::vector<std::optional<LineCurve>> curves(regions.size());
  side_by_side(regions.size(), [&](size_t i) {
    const auto line =
        std::ranges::find_if(found, [&](const DetectedLine& l) { return l.box == regions[i].box; });
    if (line != found.end()) curves[i] = bowed_line(line->box, line->outline);
  });
  std::vector<std::pair<size_t, size_t>> both;  // a bowed line's crop, and its straight one
  for (size_t i = 0; i < regions.size(); ++i) {
    if (curves[i]) both.emplace_back(i, regions.size() + both.size());
  }
  std::vector<cv::Mat> crops(regions.size() + both.size());
  side_by_side(regions.size(), [&](size_t i) {
    crops[i] = curves[i] ? crop_along(image, *curves[i]) : crop_region(image, regions[i].box);
  });
  side_by_side(both.size(), [&](size_t k) {
    const auto [bent, plain] = both[k];
    crops[plain] = crop_region(image, regions[bent].box);
  });
  auto read = reader_.recognize(crops, stop, both);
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
