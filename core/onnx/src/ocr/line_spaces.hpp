// Spaces between Chinese and Latin text, read from the picture. The
// recogniser was trained mostly on Chinese, where characters stand without
// spaces, and it often runs a Latin word or a number into the Chinese text
// beside it ("版本2.0已发布" for "版本 2.0 已发布"). Where a Chinese character
// meets a Latin letter or a digit, the columns of the line picture between
// the two read characters tell whether the picture holds a space there: a
// run of columns without ink as wide as a space of the line's size.
#pragma once

#include <opencv2/core/mat.hpp>
#include <string>

#include "ocr/recognizer.hpp"

namespace ardvex::onnx::ocr {

// An ink-free gap this wide, in line heights (the ink's own height), is a
// space: in the CJK fonts measured, a Chinese character set against a Latin
// letter or digit leaves at most 0.19 line heights, and with a space between
// them at least 0.28.
inline constexpr float kSpaceGapInLineHeights = 0.24f;

// `read`'s text with the spaces its picture shows where Chinese and Latin
// text meet. `line` is the picture as the recogniser saw it, read from its
// left edge, and `column_width` the picture's pixels per score column.
std::string text_with_spaces_of_picture(const Recognition& read, const cv::Mat& line, float column_width);

}  // namespace ardvex::onnx::ocr
