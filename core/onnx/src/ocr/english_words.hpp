// The build's English word list, one word a line, compiled in so that the
// recogniser's readings are checked the same wherever the program runs.
#pragma once

#include <string_view>

namespace ardvex::onnx::ocr {

extern const std::string_view kEnglishWords;

}  // namespace ardvex::onnx::ocr
