#include "ocr/lines/detector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>

#include "ardvex/onnx/tensor.hpp"
#include "ocr/lines/line_crop.hpp"

namespace ardvex::onnx::ocr {
namespace {

constexpr double kMinShorterSide = 960.0;
constexpr double kMaxLongerSide = 4000.0;
constexpr int kSideMultiple = 32;
constexpr float kMinBoxSide = 3.0f;
constexpr std::array<float, 3> kMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd{0.229f, 0.224f, 0.225f};

struct MiniBox {
  Quad box;
  float shorter_side;
};

// The smallest rotated rectangle around `points`, corners clockwise from the
// top left.
MiniBox mini_box(const std::vector<cv::Point2f>& points) {
  const cv::RotatedRect rect = cv::minAreaRect(points);
  std::array<cv::Point2f, 4> corners;
  rect.points(corners.data());
  std::ranges::sort(corners, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  const auto [top_left, bottom_left] =
      corners[1].y > corners[0].y ? std::pair{corners[0], corners[1]} : std::pair{corners[1], corners[0]};
  const auto [top_right, bottom_right] =
      corners[3].y > corners[2].y ? std::pair{corners[2], corners[3]} : std::pair{corners[3], corners[2]};
  return {{top_left, top_right, bottom_right, bottom_left}, std::min(rect.size.width, rect.size.height)};
}

// Mean probability inside the outline, over the pixels of its bounding
// rectangle that the outline covers.
template <typename Points>
float box_score(const cv::Mat& probability, const Points& box) {
  const int w = probability.cols;
  const int h = probability.rows;
  float min_x = box[0].x, max_x = box[0].x, min_y = box[0].y, max_y = box[0].y;
  for (const auto& p : box) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const int x0 = std::clamp(static_cast<int>(std::floor(min_x)), 0, w - 1);
  const int x1 = std::clamp(static_cast<int>(std::ceil(max_x)), 0, w - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(min_y)), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(std::ceil(max_y)), 0, h - 1);
  cv::Mat mask = cv::Mat::zeros(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  std::vector<cv::Point> shifted;
  for (const auto& p : box) {
    shifted.emplace_back(static_cast<int>(p.x) - x0, static_cast<int>(p.y) - y0);
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{shifted}, cv::Scalar(1));
  return static_cast<float>(cv::mean(probability(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1)), mask)[0]);
}

// Grows the polygon by `distance` with round joins.
std::vector<cv::Point2f> grown_by(const std::vector<cv::Point2f>& contour, double distance) {
  ClipperLib::Path path;
  for (const auto& p : contour) {
    path.emplace_back(static_cast<ClipperLib::cInt>(std::lround(p.x)),
                      static_cast<ClipperLib::cInt>(std::lround(p.y)));
  }
  ClipperLib::ClipperOffset offset;
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  offset.Execute(grown, distance);
  std::vector<cv::Point2f> points;
  for (const auto& p : grown) {
    for (const auto& q : p) points.emplace_back(static_cast<float>(q.X), static_cast<float>(q.Y));
  }
  return points;
}

// Grows the box by area × ratio / perimeter with round joins.
std::vector<cv::Point2f> unclip(const Quad& box, float ratio) {
  std::vector<cv::Point2f> contour(box.begin(), box.end());
  const double area = std::abs(cv::contourArea(contour));
  const double perimeter = cv::arcLength(contour, true);
  if (perimeter <= 0.0) return {};
  return grown_by(contour, area * ratio / perimeter);
}

// Grows a kernel's own outline by as much as its box would be grown were
// the kernel straight: a rectangle as long as the box and as high as the
// kernel's typical height across it. A bowed kernel's box is higher than
// the kernel by the bow, and its proportions would grow it by too much.
std::vector<cv::Point2f> unclip_outline(const std::vector<cv::Point2f>& contour, const Quad& box,
                                        float ratio) {
  const cv::Point2f top = box[1] - box[0];
  const cv::Point2f side = box[3] - box[0];
  const bool wide = cv::norm(top) >= cv::norm(side);
  const cv::Point2f run = wide ? top : side;
  const double length = cv::norm(run);
  if (length <= 0.0) return {};
  std::vector<float> heights;
  for (const auto& e : column_extents({contour}, box[0], run / static_cast<float>(length)))
    heights.push_back(e.height());
  const double height = typical_height(std::move(heights));
  if (height <= 0.0) return {};
  return grown_by(contour, length * height * ratio / (2.0 * (length + height)));
}

// The mean colour of the outermost rows and columns: the background a small
// picture is set on in the detector's input.
cv::Scalar border_colour(const cv::Mat& image) {
  const int last_row = image.rows - 1;
  const int last_col = image.cols - 1;
  const cv::Scalar sum = cv::sum(image.row(0)) + cv::sum(image.row(last_row)) + cv::sum(image.col(0)) +
                         cv::sum(image.col(last_col));
  return sum / static_cast<double>(2 * (image.rows + image.cols));
}

}  // namespace

Quad order_clockwise(Quad box) {
  std::ranges::sort(box, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  auto by_y = [](const cv::Point2f& a, const cv::Point2f& b) { return a.y < b.y; };
  std::array<cv::Point2f, 2> left{box[0], box[1]};
  std::array<cv::Point2f, 2> right{box[2], box[3]};
  std::ranges::sort(left, by_y);
  std::ranges::sort(right, by_y);
  return {left[0], right[0], right[1], left[1]};
}

cv::Size detector_input_size(cv::Size image) {
  double w = std::max(image.width, 1);
  double h = std::max(image.height, 1);
  const double shorter = std::min(w, h);
  if (shorter < kMinShorterSide) {
    w *= kMinShorterSide / shorter;
    h *= kMinShorterSide / shorter;
  }
  const double longer = std::max(w, h);
  if (longer > kMaxLongerSide) {
    w *= kMaxLongerSide / longer;
    h *= kMaxLongerSide / longer;
  }
  auto round_side = [](double side) {
    return std::max(static_cast<int>(std::lround(side / kSideMultiple)) * kSideMultiple, kSideMultiple);
  };
  return {round_side(w), round_side(h)};
}

DetectorPlacement detector_placement(cv::Size image) {
  const int shorter = std::max(std::min(image.width, image.height), 1);
  if (shorter >= kMinShorterSide) {
    const cv::Size input = detector_input_size(image);
    return {input, cv::Rect({0, 0}, input)};
  }
  const double longer = std::max({image.width, image.height, 1});
  double scale = std::max(1.0, kMinShorterSide / longer);
  scale = std::min(scale, kMaxLongerSide / longer);
  const cv::Size content(std::max(static_cast<int>(std::lround(image.width * scale)), 1),
                         std::max(static_cast<int>(std::lround(image.height * scale)), 1));
  auto padded_side = [](int side) {
    const int at_least = std::max(side, static_cast<int>(kMinShorterSide));
    return (at_least + kSideMultiple - 1) / kSideMultiple * kSideMultiple;
  };
  const cv::Size input(padded_side(content.width), padded_side(content.height));
  const cv::Point offset((input.width - content.width) / 2, (input.height - content.height) / 2);
  return {input, cv::Rect(offset, content)};
}

std::vector<Quad> boxes_from_probability_map(const cv::Mat& probability, cv::Size image_size,
                                             const DetectionSettings& settings) {
  return boxes_from_probability_map(probability, cv::Rect(0, 0, probability.cols, probability.rows),
                                    image_size, settings);
}

std::vector<Quad> boxes_from_probability_map(const cv::Mat& probability, cv::Rect content,
                                             cv::Size image_size, const DetectionSettings& settings) {
  std::vector<Quad> boxes;
  for (auto& line : lines_from_probability_map(probability, content, image_size, settings)) {
    boxes.push_back(line.box);
  }
  return boxes;
}

std::vector<DetectedLine> lines_from_probability_map(const cv::Mat& probability, cv::Rect content,
                                                     cv::Size image_size, const DetectionSettings& settings) {
  cv::Mat bitmap = probability > settings.score_threshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const size_t candidates =
      std::min(contours.size(), static_cast<size_t>(std::max(settings.max_candidates, 0)));
  const float scale_x = static_cast<float>(image_size.width) / static_cast<float>(content.width);
  const float scale_y = static_cast<float>(image_size.height) / static_cast<float>(content.height);

  const auto to_image = [&](cv::Point2f p) {
    return cv::Point2f(std::clamp((p.x - static_cast<float>(content.x)) * scale_x, 0.0f,
                                  static_cast<float>(image_size.width - 1)),
                       std::clamp((p.y - static_cast<float>(content.y)) * scale_y, 0.0f,
                                  static_cast<float>(image_size.height - 1)));
  };

  std::vector<DetectedLine> lines;
  for (size_t i = 0; i < candidates; ++i) {
    std::vector<cv::Point2f> points(contours[i].begin(), contours[i].end());
    const MiniBox kernel = mini_box(points);
    if (kernel.shorter_side < kMinBoxSide) continue;
    if (box_score(probability, points) < settings.box_threshold) continue;
    const auto grown_points = unclip(kernel.box, settings.unclip_ratio);
    if (grown_points.size() < 3) continue;
    const MiniBox grown = mini_box(grown_points);
    if (grown.shorter_side < kMinBoxSide + 2) continue;

    // Corners keep their fractions: a small line's crop is enlarged, and
    // rounding to whole pixels would move its edges by part of a letter.
    Quad box;
    for (size_t k = 0; k < 4; ++k) box[k] = to_image(grown.box[k]);
    box = order_clockwise(box);
    if (cv::norm(box[0] - box[1]) <= kMinBoxSide || cv::norm(box[0] - box[3]) <= kMinBoxSide) continue;
    std::vector<cv::Point2f> outline = unclip_outline(points, kernel.box, settings.unclip_ratio);
    for (auto& p : outline) p = to_image(p);
    lines.push_back({box, {std::move(outline)}});
  }
  return lines;
}

TextDetector::TextDetector(Ort::Session session, std::string input, std::string output,
                           const DetectionSettings& settings)
    : session_(std::move(session)),
      input_(std::move(input)),
      output_(std::move(output)),
      settings_(settings) {}

OnnxResult<TextDetector> TextDetector::open(const std::filesystem::path& model,
                                            const SessionSettings& session,
                                            const DetectionSettings& settings) {
  auto opened = open_session(model, session);
  if (!opened) return std::unexpected(opened.error());
  const auto inputs = input_names(*opened);
  const auto outputs = output_names(*opened);
  if (inputs.size() != 1 || outputs.empty()) {
    return fail(OnnxErrc::Load, fmt::format("{} is not a text detector: it has {} inputs and {} outputs",
                                            model.string(), inputs.size(), outputs.size()));
  }
  return TextDetector(std::move(*opened), inputs[0], outputs[0], settings);
}

OnnxResult<std::vector<Quad>> TextDetector::detect(const cv::Mat& image) {
  auto probability = probability_map(image);
  if (!probability) return std::unexpected(probability.error());
  return boxes_from_probability_map(*probability, detector_placement(image.size()).content, image.size(),
                                    settings_);
}

OnnxResult<std::vector<DetectedLine>> TextDetector::detect_lines(const cv::Mat& image) {
  auto probability = probability_map(image);
  if (!probability) return std::unexpected(probability.error());
  return lines_from_probability_map(*probability, detector_placement(image.size()).content, image.size(),
                                    settings_);
}

OnnxResult<cv::Mat> TextDetector::probability_map(const cv::Mat& image) {
  const DetectorPlacement placement = detector_placement(image.size());
  const cv::Size size = placement.input;
  cv::Mat resized(size, CV_8UC3, border_colour(image));
  cv::resize(image, resized(placement.content), placement.content.size());
  const size_t plane = static_cast<size_t>(size.area());
  std::vector<float> input(3 * plane);
  // Each channel's 256 levels normalised once and looked up, into the
  // tensor's planes: a page has millions of pixels.
  std::array<cv::Mat, 3> channels;
  cv::split(resized, channels);
  for (size_t c = 0; c < 3; ++c) {
    cv::Mat levels(1, 256, CV_32F);
    for (int v = 0; v < 256; ++v) levels.at<float>(v) = (static_cast<float>(v) / 255.0f - kMean[c]) / kStd[c];
    cv::Mat normalised(size, CV_32F, input.data() + c * plane);
    cv::LUT(channels[c], levels, normalised);
  }
  const std::array<int64_t, 4> shape{1, 3, size.height, size.width};
  std::vector<Ort::Value> inputs;
  inputs.push_back(borrow_tensor(std::span<float>(input), std::span<const int64_t>(shape)));
  auto outputs = run_session(session_, {input_.c_str()}, inputs, {output_.c_str()});
  if (!outputs) return std::unexpected(outputs.error());
  const auto out_shape = tensor_shape((*outputs)[0]);
  auto map = tensor_view<float>((*outputs)[0], 4);
  if (!map) return std::unexpected(map.error());
  if (out_shape[0] != 1 || out_shape[1] != 1 || out_shape[2] <= 0 || out_shape[3] <= 0) {
    return fail(OnnxErrc::Output,
                fmt::format("the detector's map has shape [{}]", fmt::join(out_shape, ", ")));
  }
  // The output tensor dies with this call, so the map gets its own copy.
  return cv::Mat(static_cast<int>(out_shape[2]), static_cast<int>(out_shape[3]), CV_32FC1,
                 const_cast<float*>(map->data()))
      .clone();
}

}  // namespace ardvex::onnx::ocr
