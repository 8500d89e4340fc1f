// Marks the recogniser reads in a speck of dust beside a line: a lone stop
// or colon at either end, set off from the line's text by a space and read
// with a doubtful score. A mark of the text itself stands against its word
// ("ahead.") and scores near certainty.
#pragma once

#include "ocr/base/line_reading.hpp"

namespace ardvex::onnx::ocr {

// Below this score a mark set apart at a line's end is taken for a speck.
inline constexpr float kLeastMarkScore = 0.8f;

// `read` without such marks (and the space before or after them); its text
// follows its characters.
void drop_stray_marks(Recognition& read);

}  // namespace ardvex::onnx::ocr
