// The parsers of the OCR output dialects, each returning the block list of
// ocr_output.hpp: OTSL table tokens, HTML tables, grounding tags and layout
// HTML, plus the helpers of the HTML-table parser.
//
// Every parser works in one forward pass without recursion, so deeply nested
// or endlessly repeated markup costs time linear in its length and no stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/ocr_output.hpp"

namespace ardvex::protocol {

// Most cells an OTSL row keeps; the HTML parser stops a row once its column
// cursor passes kMaxHtmlTableColumn.
inline constexpr std::size_t kMaxOtslRowCells = 4096;
inline constexpr std::size_t kMaxHtmlTableColumn = 4095;
inline constexpr std::size_t kMaxHtmlSpan = 1000;

// True when the text holds a row end and at least one cell token.
bool is_otsl(std::string_view text);
std::vector<OcrBlock> parse_otsl_output(std::string_view raw);

struct HtmlRowCell {
  std::string text;
  std::size_t col_span = 1;
  std::size_t row_span = 1;

  bool operator==(const HtmlRowCell&) const = default;
};

std::vector<OcrBlock> parse_html_tables(std::string_view text);
std::vector<HtmlRowCell> parse_html_row_cells(std::string_view row);
// Between 1 and kMaxHtmlSpan; 1 when the attribute is absent or unreadable.
std::size_t html_span_attribute(std::string_view tag, std::string_view name);
// Byte position of the first match ignoring ASCII case, npos when none.
std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view pattern);

std::vector<OcrBlock> parse_grounding_output(std::string_view raw);
std::vector<OcrBlock> parse_layout_output(std::string_view raw);

}  // namespace ardvex::protocol
