// The build's English word lists by size class, one word a line, compiled in so that the
// recogniser's readings are checked the same wherever the program runs.
#pragma once

#include <span>

#include "ocr/words/word_list.hpp"

namespace ardvex::onnx::ocr {

extern const std::span<const WordsOfRarity> kEnglishWords;

}  // namespace ardvex::onnx::ocr
