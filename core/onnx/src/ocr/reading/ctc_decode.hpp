// Greedy CTC decoding of a line's score columns: the best class of each
// column, repeats merged, blanks dropped.
#pragma once

#include <cstddef>
#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// Greedy CTC over a [columns × classes] score matrix.
Recognition ctc_greedy_decode(std::span<const float> scores, size_t columns, const CharacterTable& table);

}  // namespace ardvex::onnx::ocr
