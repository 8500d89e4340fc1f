// The punctuation model's label table: one line per class, "<label> <id>",
// split at the last space or tab so that a label may hold spaces. Ids may
// come in any order, a repeated id keeps its last label, and every id from 0
// to the largest must be present. A gap is found without allocating a table
// of the largest id's size, so a huge id costs nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ardvex/onnx/runtime.hpp"

namespace ardvex::onnx {

// The label that the file writes for "no mark after this token".
inline constexpr std::string_view kSpaceLabelName = "<space>";

// Labels indexed by class id; the error text is the user message.
OnnxResult<std::vector<std::string>> parse_out_dict(std::string_view text);

}  // namespace ardvex::onnx
