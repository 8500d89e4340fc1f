// Helpers the OCR dialect parsers share.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "ardvex/protocol/ocr_output.hpp"

namespace ardvex::protocol::ocr {

// Trims the piece and appends it as a text block unless nothing remains.
void push_text_piece(std::vector<OcrBlock>& blocks, std::string_view piece);

char ascii_lower(char c);
bool equals_ascii_case_insensitive_at(std::string_view text, std::size_t pos, std::string_view pattern);

struct PatternMatch {
  std::size_t pos = std::string_view::npos;
  std::size_t length = 0;
};

// The earliest match, from `from` on, of any of the patterns ignoring ASCII
// case, in one pass over the text so that repeated calls stay linear.
PatternMatch find_first_ascii_case_insensitive(std::string_view text, std::size_t from,
                                               std::initializer_list<std::string_view> patterns);

}  // namespace ardvex::protocol::ocr
