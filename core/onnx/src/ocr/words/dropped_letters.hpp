// Letters the best class of each column leaves out. In faint, blurred print
// a thin letter (i, j, l, t, r, f) is often spread over two or three columns
// and wins none of them against the blank: read by the best class of each
// column, "a jar" becomes "a ar" and "She" "Sh", although the columns give
// the letter more weight together than its absence. Between two characters
// read, such a letter is put back where reading it at least once is likelier
// than reading only blanks there. Only letters the reading lacks are added:
// a letter already read stays, and a doubled one stays doubled.
#pragma once

#include <cstddef>
#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// A class scoring below this in a column is not weighed there.
inline constexpr float kLeastDroppedLetterScore = 0.02f;

// `read` (the best class of each column of `scores`, [columns × classes],
// class 0 the blank) with such letters put back, each at the column it
// scores best in and with that score. A stretch of columns that all read
// the blank gives back at most one letter, and never the character read just
// before or after it (that is its own letter's edge). Spaces and ASCII marks
// are never put back (see is_letter). The confidence stays the reading's own.
void restore_dropped_letters(Recognition& read, std::span<const float> scores, size_t columns,
                             const CharacterTable& table);

}  // namespace ardvex::onnx::ocr
