#include "ocr/lines/line_restore.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ocr/base/line_reading.hpp"
#include "ocr/lines/paper_noise.hpp"

namespace ardvex::onnx::ocr {
namespace {

// The further blur the edges are measured against.
constexpr double kProbeBlur = 1.5;
// The edges measured: this share of a picture's steepest pixels, and the
// least number of them that tells a blur.
constexpr double kEdgeShare = 0.08;
constexpr size_t kLeastEdges = 40;
// Sharp print, scanned or drawn, measures about 0.5 px at the recogniser's
// line height; a photograph a little out of focus 0.8 px and more.
constexpr float kLeastBlur = 0.75f;
// Print thinner than its blur keeps edges steeper than a lone edge blurred
// as much would, so the measure reads the blur short by about this much.
constexpr float kStrokeBlurShare = 1.7f;
// Rounds of deconvolution: each gives back finer detail and louder noise.
constexpr int kRestoreRounds = 2;
// Keeps the ratios of deconvolution finite where the picture is black.
constexpr double kLevelOffset = 1.0;
// A camera's grain is smoothed away before deconvolving, which would
// otherwise sharpen it along with the letters: in faint small print the
// grain, stretched with the ink, melts thin letters into their neighbours
// ("it" read as "R", "in" as "I"). Only paper at least this noisy
// (paper_noise's measure) is smoothed, so drawn and scanned lines stay as
// they are; and only lines at least this blurred as the recogniser sees
// them: the rounds that restore a slighter blur hardly sharpen the grain,
// and smoothing would only soften the letters' detail.
constexpr double kLeastSmoothedNoise = 0.5;
constexpr float kLeastSmoothedBlur = 1.1f;
// The smoothing keeps edges: it averages levels within this many times the
// noise of one another, so grain goes and the steps between ink and paper
// stay; and it reaches this far (in pixels at the recogniser's line
// height), about a thin stroke's width, so gaps between letters stay.
constexpr double kSmoothedLevels = 16.0;
constexpr double kSmoothingReach = 1.75;

cv::Mat gradient_size(const cv::Mat& grey) {
  cv::Mat dx, dy, size;
  cv::Sobel(grey, dx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
  cv::Sobel(grey, dy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
  cv::magnitude(dx, dy, size);
  return size;
}

}  // namespace

std::optional<float> edge_blur(const cv::Mat& grey) {
  cv::Mat as_float;
  grey.convertTo(as_float, CV_32F);
  cv::Mat probed;
  cv::GaussianBlur(as_float, probed, cv::Size(0, 0), kProbeBlur, kProbeBlur, cv::BORDER_REPLICATE);
  const cv::Mat sharp = gradient_size(as_float);
  const cv::Mat soft = gradient_size(probed);
  std::vector<float> sizes(sharp.begin<float>(), sharp.end<float>());
  const auto edges = static_cast<size_t>(static_cast<double>(sizes.size()) * kEdgeShare);
  if (edges < kLeastEdges) return std::nullopt;
  const auto cut = sizes.end() - static_cast<std::ptrdiff_t>(edges);
  std::ranges::nth_element(sizes, cut);
  const float least = *cut;
  if (least <= 0.0f) return std::nullopt;
  // A Gaussian edge of spread s is as steep as one over s; blurred further
  // by p, as one over sqrt(s² + p²).
  std::vector<float> ratios;
  for (int y = 0; y < sharp.rows; ++y) {
    const auto* s = sharp.ptr<float>(y);
    const auto* p = soft.ptr<float>(y);
    for (int x = 0; x < sharp.cols; ++x) {
      if (s[x] >= least && p[x] > 0.0f) ratios.push_back(s[x] / p[x]);
    }
  }
  if (ratios.size() < kLeastEdges) return std::nullopt;
  const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
  std::ranges::nth_element(ratios, middle);
  const float ratio = *middle;
  if (ratio <= 1.0f) return std::nullopt;
  return static_cast<float>(kProbeBlur / std::sqrt(ratio * ratio - 1.0f));
}

cv::Mat lucy_deblur(const cv::Mat& picture, float sigma, int rounds) {
  std::vector<cv::Mat> channels;
  cv::split(picture, channels);
  for (auto& channel : channels) {
    cv::Mat seen;
    channel.convertTo(seen, CV_32F, 1.0, kLevelOffset);
    cv::Mat guess = seen.clone();
    cv::Mat reblurred, ratio;
    for (int r = 0; r < rounds; ++r) {
      cv::GaussianBlur(guess, reblurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
      cv::divide(seen, reblurred, ratio);
      cv::GaussianBlur(ratio, ratio, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
      guess = guess.mul(ratio);
    }
    guess.convertTo(channel, picture.depth(), 1.0, -kLevelOffset);
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

cv::Mat restore_blurred_line(const cv::Mat& crop, Grain grain) {
  cv::Mat grey = crop;
  if (crop.channels() == 3) cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  const auto blur = edge_blur(grey);
  // Judged as the recogniser sees it, drawn at its line height: a big
  // line's blur of a pixel or two is shrunk away.
  const float seen = blur ? *blur * static_cast<float>(kLineHeight) / static_cast<float>(crop.rows) : 0.0f;
  if (seen < kLeastBlur) return crop;
  const bool may_smooth = grain == Grain::SmoothedWhereLoud && seen >= kLeastSmoothedBlur;
  const double noise = may_smooth ? paper_noise(grey) : 0.0;
  cv::Mat smoothed = grey;
  if (may_smooth && noise >= kLeastSmoothedNoise) {
    smoothed = cv::Mat();
    const double reach = kSmoothingReach * static_cast<double>(crop.rows) / kLineHeight;
    cv::bilateralFilter(grey, smoothed, 0, kSmoothedLevels * noise, reach, cv::BORDER_REPLICATE);
  }
  const cv::Mat restored = lucy_deblur(smoothed, kStrokeBlurShare * *blur, kRestoreRounds);
  if (crop.channels() != 3) return restored;
  // The ink's detail lies in its brightness: what smoothing and
  // deconvolving that gave back is added to each colour, a third of the work
  // of each on its own.
  cv::Mat detail;
  cv::subtract(restored, grey, detail, cv::noArray(), CV_16S);
  cv::Mat colour_detail;
  cv::merge(std::vector<cv::Mat>{detail, detail, detail}, colour_detail);
  cv::Mat out;
  crop.convertTo(out, CV_16SC3);
  out += colour_detail;
  out.convertTo(out, CV_8UC3);
  return out;
}

}  // namespace ardvex::onnx::ocr
