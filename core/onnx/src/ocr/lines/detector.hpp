// The DB text detector: the image goes in resized and normalised, a map of
// text probability per pixel comes out, and the map is turned into boxes by
// binarisation, contour search, a mean-probability filter and unclipping
// (the network predicts shrunken text kernels, so each kept box is grown
// back by an offset proportional to its area over its perimeter).
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "ardvex/onnx/session.hpp"
#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

struct DetectionSettings {
  float score_threshold = 0.3f;  // a map pixel above this is text
  float box_threshold = 0.5f;    // a line survives when the mean probability inside its kernel reaches this
  float unclip_ratio = 1.6f;
  int max_candidates = 1000;  // contours of the binarised map examined at most
};

// Corners clockwise from the top left: the two leftmost points give the left
// edge, the two rightmost the right edge.
Quad order_clockwise(Quad box);

// The detector's input size for an image: the shorter side raised to 960,
// the longer side then capped at 4000, each rounded to a multiple of 32.
cv::Size detector_input_size(cv::Size image);

// Where an image goes in the detector's input. The network was trained on
// text of page sizes: a small picture (a single line, a label) stretched until
// its shorter side reaches 960 would hold letters many times that size, which
// the detector splits into words or letters, and reads the spaces of nothing.
// So a picture whose shorter side is below 960 is enlarged only until its
// longer side reaches 960, and the rest of the input is filled around it with
// the picture's border colour.
struct DetectorPlacement {
  cv::Size input;    // the network's input, sides multiples of 32
  cv::Rect content;  // where the resized picture lies in it
};
DetectorPlacement detector_placement(cv::Size image);

// A line the detector found: its box, and the outline of its text grown as
// the box is (each part's own polygon, in image coordinates). A line on a
// curled page bows, and its straight box then holds parts of the lines
// above and below; its outline follows the line.
struct DetectedLine {
  Quad box;
  std::vector<std::vector<cv::Point2f>> outline;
};

// Lines in the coordinates of an image of `image_size`, from a map of an
// input where the resized image lies at `content`.
std::vector<DetectedLine> lines_from_probability_map(const cv::Mat& probability, cv::Rect content,
                                                     cv::Size image_size, const DetectionSettings& settings);

// Boxes in the coordinates of an image of `image_size`, from a probability
// map (CV_32FC1) computed on a resized copy of it.
std::vector<Quad> boxes_from_probability_map(const cv::Mat& probability, cv::Size image_size,
                                             const DetectionSettings& settings);
// The same from a map of an input where the resized image lies at `content`.
std::vector<Quad> boxes_from_probability_map(const cv::Mat& probability, cv::Rect content,
                                             cv::Size image_size, const DetectionSettings& settings);

class TextDetector {
 public:
  static OnnxResult<TextDetector> open(const std::filesystem::path& model, const SessionSettings& session,
                                       const DetectionSettings& settings);

  // `image` is 8-bit, three channels, in the colour order the models were
  // trained on (blue first).
  OnnxResult<std::vector<Quad>> detect(const cv::Mat& image);
  // The same with each line's outline.
  OnnxResult<std::vector<DetectedLine>> detect_lines(const cv::Mat& image);

  // The network's half of detect: the map of text probability over the
  // detector's input (CV_32FC1), the image placed in it as detector_placement says.
  OnnxResult<cv::Mat> probability_map(const cv::Mat& image);
  const DetectionSettings& settings() const { return settings_; }

 private:
  TextDetector(Ort::Session session, std::string input, std::string output,
               const DetectionSettings& settings);

  Ort::Session session_;
  std::string input_;
  std::string output_;
  DetectionSettings settings_;
};

}  // namespace ardvex::onnx::ocr
