// Glyphs of program code the recogniser reads as something else. Its
// classes hold the full-width brackets of Chinese text, and on a Latin line
// it now and then gives a ")" to "）"; and in most fonts a bar is a stroke
// as tall as an "l" or an "I", which it reads "||" as, though it gives the
// bar some score: between code's marks, digits and brackets, a word of
// strokes alone is a bar.
#pragma once

#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// A stroke read as "l" or "I" is taken for a bar only where the
// recogniser gave the bar at least this much at its column.
inline constexpr float kBarSeen = 0.01f;

// `read` with the round full-width brackets of a line without Chinese,
// Japanese or Korean characters in their Latin form, and each word of one
// or two strokes whose neighbouring words hold code's marks or digits (or
// one of them does, on a line with code marks) read as bars. `scores` are the line's softmaxed scores, columns × the table's
// classes; its text follows its characters.
void mend_code_glyphs(Recognition& read, std::span<const float> scores, const CharacterTable& table);

}  // namespace ardvex::onnx::ocr
