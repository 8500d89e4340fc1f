// Zeros read among letters. In many fonts a capital O and a zero are the
// same oval, and on a line with digits the recogniser reads a name's O or o
// as 0 ("Ge0rgia", "Sibusis0", "c0.uk"); a word holding a digit is not a
// word, so nothing else mends it. A zero set against a small letter in a
// word whose other characters are all letters is a letter; a number, a code
// with other digits ("x86", "A0"), a hexadecimal number ("0xff", "ff00")
// keep their zeros.
#pragma once

#include <span>

#include "ocr/base/line_reading.hpp"
#include "ocr/reading/character_table.hpp"

namespace ardvex::onnx::ocr {

// `read` with such zeros read as "o", or as "O" where the recogniser
// scores the capital higher or the word starts with it. `scores` are the
// line's softmaxed scores, columns × the table's classes; its text follows
// its characters.
void read_zeros_among_letters(Recognition& read, std::span<const float> scores, const CharacterTable& table);

}  // namespace ardvex::onnx::ocr
