// Small print photographed in poor light, as the recogniser's tests draw
// it: the faint, blurred, noisy lines on which thin letters and the tails of
// marks are lost.
#pragma once

#include <cstdint>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ocr/lines/box_crop.hpp"
#include "ocr/recognition/line_reader.hpp"
#include "ocr/render_page.hpp"

namespace ardvex::onnx::ocr {

// The whole picture cut out and enlarged as the pipeline cuts a detected
// box that holds it.
inline cv::Mat whole_picture_crop(const cv::Mat& picture) {
  const auto w = static_cast<float>(picture.cols);
  const auto h = static_cast<float>(picture.rows);
  return crop_region(picture, {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)});
}

// What `recognizer` reads in `crop` read on its own, so that no other line
// sets the width it is drawn at; a text in angle brackets when it reads
// nothing or fails.
inline std::string read_alone(LineReader& recognizer, const cv::Mat& crop) {
  auto read = recognizer.recognize({crop});
  if (!read) return "<error: " + read.error().context + ">";
  if (!(*read)[0]) return "<nothing read>";
  return (*read)[0]->text;
}

struct FaintPrint {
  double blur = 1.2;     // the lens's Gaussian blur, in pixels
  double noise = 3.0;    // the camera's noise, in grey levels
  uint64_t seed = 1;     // of the noise
  int jpeg_quality = 0;  // saved as a JPEG of this quality; 0: not saved
};

// A faint line of a test: its print's height in pixels, its text, and the
// camera's noise drawn into it.
struct FaintLine {
  int height;
  std::string text;
  double noise;
  uint64_t seed;
};

// A line of DejaVu Sans `height` pixels high at 45 % of its contrast,
// blurred, in a camera's noise and maybe saved as a JPEG, then cut out and
// enlarged as the pipeline cuts a detected box.
inline cv::Mat faint_line_crop(int height, const std::string& text, const FaintPrint& print) {
  cv::Mat line = ocr_pages::render_line("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", height, text);
  line.convertTo(line, -1, 0.45, 112);
  cv::GaussianBlur(line, line, {0, 0}, print.blur);
  line = ocr_pages::with_noise(line, print.noise, print.seed);
  if (print.jpeg_quality > 0) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", line, jpeg, {cv::IMWRITE_JPEG_QUALITY, print.jpeg_quality});
    line = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  }
  return whole_picture_crop(line);
}

}  // namespace ardvex::onnx::ocr
