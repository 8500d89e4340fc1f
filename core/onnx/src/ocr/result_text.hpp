// The text an OCR answer carries: the regions' recognised lines in reading
// order, each trimmed, joined by newlines; a region that continues the line
// of the one before it, a narrow gap to its right, follows it after a space
// instead. A region counts only when the
// recogniser gave it both a text and a confidence and something is left of
// the text after trimming.
#pragma once

#include <string>
#include <vector>

#include "ocr/base/text_region.hpp"

namespace ardvex::onnx::ocr {

std::string result_text(const std::vector<TextRegion>& regions);

}  // namespace ardvex::onnx::ocr
