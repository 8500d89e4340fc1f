// Restoring a line picture that a camera's blur left soft. Small print
// photographed out of focus keeps its letters' shapes but runs thin letters
// into their neighbours ("ll" into one stroke, "it" into a blot), and the
// recogniser drops them. A few rounds of Richardson–Lucy deconvolution with
// a Gaussian fitted to the line's own blur give the gaps back; stopped that
// early, they leave the noise of the picture about as loud as it was, where
// a sharper filter would make it louder than the strokes. A noisy line's
// grain is smoothed away first, keeping its edges, so that it is not
// sharpened with the letters.
#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>

namespace ardvex::onnx::ocr {

// The spread (sigma, in pixels) of a Gaussian blur across the edges of a
// grey picture's ink, from how much a known further blur flattens its
// steepest edges; nothing when the picture holds too few edges to tell.
std::optional<float> edge_blur(const cv::Mat& grey);

// `picture` (8-bit, any channels) with `rounds` rounds of Richardson–Lucy
// deconvolution of a Gaussian blur of spread `sigma`.
cv::Mat lucy_deblur(const cv::Mat& picture, float sigma, int rounds);

// Whether a line's grain is smoothed before its blur is restored.
enum class Grain { SmoothedWhereLoud, Kept };

// A line crop (8-bit BGR) restored when its blur is at least that of a
// slightly soft photograph, its grain smoothed first (when `grain` allows)
// where its paper is noisy and its blur strong; a sharp one is returned as
// it is.
cv::Mat restore_blurred_line(const cv::Mat& crop, Grain grain = Grain::SmoothedWhereLoud);
// Whether `picture`, what restore_blurred_line gave for `crop`, was restored
// (a sharp crop comes back as itself).
inline bool was_restored(const cv::Mat& picture, const cv::Mat& crop) {
  return picture.data != crop.data;
}

}  // namespace ardvex::onnx::ocr
