// How likely the recogniser's per-column scores make a given text, over all
// the ways CTC can lay it out in those columns (blanks around and between
// its characters, each character held for one column or more).
#pragma once

#include <cstddef>
#include <span>

namespace ardvex::onnx::ocr {

// The natural log of the probability that columns [from, to) of a line's
// softmaxed scores ([columns × classes], class 0 the blank) read the classes
// `labels`; a very large negative number when they cannot (too few
// columns). Nothing but blanks is read for empty `labels`.
double ctc_log_probability(std::span<const float> scores, size_t classes, size_t from, size_t to,
                           std::span<const size_t> labels);

}  // namespace ardvex::onnx::ocr
