// A line crop drawn as the recogniser is given it: at the recogniser's
// height and the width asked for, lit evenly where its paper's light varies
// along it, and its grey range stretched so that faint ink reads as ink.
#pragma once

#include <opencv2/core/mat.hpp>

namespace ardvex::onnx::ocr {

// `crop` resized to `size` and its contrast stretched. `photographed` is
// the crop as cut from the page, before any restoring: when `crop` was
// restored, its paper's noise bounds the stretch.
cv::Mat line_picture(const cv::Mat& crop, const cv::Mat& photographed, cv::Size size);

}  // namespace ardvex::onnx::ocr
