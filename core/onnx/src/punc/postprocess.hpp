// Turns the punctuation model's per-token labels back into text, then
// rewrites that text with a fixed, ordered list of rules: full-width marks
// between or after English words become ASCII marks, the pronoun "i" and its
// contractions are capitalised, and so are the first letter of the text and
// of every sentence. Both steps are pure; the rules compile once per process.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::onnx {

// The label written after a token when the model predicts no mark.
inline constexpr std::string_view kNoMarkLabel = " ";

// Joins word-piece tokens ("##" marks a continuation) with the label of each
// token's class; a class outside `labels` counts as no mark. A space is
// written only between two Latin word pieces with no mark between them.
std::string assemble_punctuated_text(const std::vector<std::string>& tokens,
                                     std::span<const std::size_t> class_ids,
                                     const std::vector<std::string>& labels);

// The rewrite rules in their fixed order, then the first letter (when
// `capitalise_first` is set), then sentence starts.
std::string postprocess_punctuation(std::string_view text, bool capitalise_first);

}  // namespace ardvex::onnx
