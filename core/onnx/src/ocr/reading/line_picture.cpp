#include "ocr/reading/line_picture.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "ocr/base/grey_levels.hpp"
#include "ocr/lines/line_restore.hpp"
#include "ocr/lines/paper_noise.hpp"

namespace ardvex::onnx::ocr {
namespace {

// Shares of a line's pixels left out at each end of its grey range, and the
// least range worth stretching (below it the crop holds no ink).
constexpr double kContrastTail = 0.01;
constexpr int kLeastContrast = 32;

// The line's darkest and lightest levels (its 1st and 99th percentile of
// grey, so a speck or a glint does not count) stretched to black and white.
// Blur and a JPEG's smoothing leave the ink of small print grey, and the
// recogniser then drops whole letters; a sharp line already spans the range
// and stays as it is.
// A faint line in a camera's noise is stretched only as far as keeps that
// noise below kStretchedNoise: stretched to the full range, the noise grows
// as much as the ink, blurred thin letters (i, l, t) melt into their
// neighbours and the paper between them fills with specks. Its paper still
// goes to white, and its ink stays the grey the noise allows.
constexpr double kStretchedNoise = 2.0;
// Light that falls off along a line, or the edge of a shadow across it,
// leaves one end's paper darker than the other's: stretched as one, the
// dark end's gaps between letters stay grey, and the recogniser reads gaps
// there that are not and misses the ones that are. The paper's level is
// taken as the lightest grey within a line's height of each column, and a
// line whose paper varies by more than this share is lit evenly first.
constexpr double kUnevenPaper = 0.12;

// Whether the line was lit evenly anew.
bool even_out_light(cv::Mat& line, const cv::Mat& grey) {
  const int reach = std::max(grey.rows | 1, 3);
  cv::Mat column_light;
  cv::reduce(grey, column_light, 0, cv::REDUCE_MAX);
  column_light.convertTo(column_light, CV_32F);
  cv::Mat paper;
  cv::dilate(column_light, paper, cv::Mat::ones(1, reach, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
  cv::blur(paper, paper, {reach, 1}, {-1, -1}, cv::BORDER_REPLICATE);
  double darkest = 0.0, lightest = 0.0;
  cv::minMaxLoc(paper, &darkest, &lightest);
  if (darkest <= 0.0 || lightest - darkest < kUnevenPaper * lightest) return false;
  cv::Mat gain;
  cv::divide(lightest, paper, gain);
  cv::Mat as_float;
  line.convertTo(as_float, CV_32F);
  for (int y = 0; y < as_float.rows; ++y) {
    auto* row = as_float.ptr<cv::Vec3f>(y);
    for (int x = 0; x < as_float.cols; ++x) row[x] *= gain.at<float>(0, x);
  }
  as_float.convertTo(line, CV_8U);
  return true;
}

// The noise of a line's paper as photographed, drawn at `size` and lit
// evenly as the picture the recogniser gets is: once a blurred line is
// restored, its letters' sharpened edges would count as noise too.
double noise_as_photographed(const cv::Mat& photographed, cv::Size size) {
  cv::Mat line, grey;
  cv::resize(photographed, line, size);
  cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  if (even_out_light(line, grey)) cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  return paper_noise(grey);
}

// `noise` is the paper's noise when it is measured elsewhere than on `line`.
void stretch_contrast(cv::Mat& line, std::optional<double> noise) {
  cv::Mat grey;
  cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  if (even_out_light(line, grey)) cv::cvtColor(line, grey, cv::COLOR_BGR2GRAY);
  const GreyLevels levels(grey);
  const int dark = levels.below(kContrastTail);
  const int light = levels.below(1.0 - kContrastTail);
  if (light - dark < kLeastContrast || (dark == 0 && light == 255)) return;
  const double full = 255.0 / static_cast<double>(light - dark);
  if (!noise) noise = paper_noise(grey);
  const double gain = *noise > 0.0 ? std::clamp(kStretchedNoise / *noise, 1.0, full) : full;
  line.convertTo(line, -1, gain, 255.0 - gain * light);
}

}  // namespace

cv::Mat line_picture(const cv::Mat& crop, const cv::Mat& photographed, cv::Size size) {
  cv::Mat picture;
  cv::resize(crop, picture, size);
  const bool restored = was_restored(crop, photographed);
  stretch_contrast(picture,
                   restored ? std::optional(noise_as_photographed(photographed, size)) : std::nullopt);
  return picture;
}

}  // namespace ardvex::onnx::ocr
