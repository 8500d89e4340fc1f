// The units a transcript is aligned by: words of space-separated languages
// and single CJK ideographs, each with the stretch of the transcript it
// stands for; Japanese and Korean are refused, since their words cannot be
// found this way.
//
// Invariants: units are in transcript order; the spans, joined, give the
// whole transcript back.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::llamacpp::aligner {

struct TextUnit {
  std::string word;   // the unit's word characters
  size_t offset = 0;  // byte offset of its first character
  std::string span;   // the transcript from this unit to the next
};

std::expected<std::vector<TextUnit>, std::string> segment_transcript(std::string_view transcript,
                                                                     std::string_view language);

}  // namespace ardvex::llamacpp::aligner
