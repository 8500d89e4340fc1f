// OCR output of vision-language models: the dialect a model writes, the
// parsed result as an ordered list of text blocks and tables, and the three
// renderings of that list the rest of the system shows. Pure functions.
//
// Invariants of every parsed result: a table has at least one cell and its
// grid (rows × cols) stays within kMaxOcrTableSlots, so a model that loops on
// table markup cannot make a parser or a renderer exhaust memory; text blocks
// are trimmed and never empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ardvex::protocol {

enum class OcrModelKind : std::uint8_t { plain = 0, glm = 1, qwen3vl = 2, deepseekocr = 3 };

// What callers pass when the dialect is not known; postprocess_ocr_output
// treats it like any value it does not name (the OTSL and plain-text parser).
inline constexpr auto kOcrModelKindUnknown = static_cast<OcrModelKind>(255);

// Largest grid a parsed table may have. Real pages stay far below; past it a
// parser keeps the leading rows and drops the rest of that table.
inline constexpr std::size_t kMaxOcrTableSlots = std::size_t{1} << 20;

struct OcrTableCell {
  std::string text;
  std::size_t row = 0;  // top-left grid slot of the cell
  std::size_t col = 0;
  std::size_t row_span = 1;
  std::size_t col_span = 1;

  bool operator==(const OcrTableCell&) const = default;
};

// A spanning cell is stored once, at its top-left slot; the slots it covers
// have no cell.
struct OcrTable {
  std::vector<OcrTableCell> cells;
  std::size_t rows = 0;
  std::size_t cols = 0;

  bool operator==(const OcrTable&) const = default;
};

// A text block (std::string) or a table.
using OcrBlock = std::variant<std::string, OcrTable>;

struct OcrPart {
  bool is_table = false;
  std::string content;

  bool operator==(const OcrPart&) const = default;
};

OcrModelKind detect_ocr_model_kind(std::string_view name);

std::vector<OcrBlock> postprocess_ocr_output(std::string_view raw, OcrModelKind kind);

// Chooses the parser from the markup found in the text itself.
std::vector<OcrBlock> postprocess_ocr_output_auto(std::string_view raw);

// For back ends that produce plain text.
std::vector<OcrBlock> ocr_text_to_blocks(std::string_view text);

// Text with tables as pipe rows.
std::string join_ocr_blocks(const std::vector<OcrBlock>& blocks);

// Text with tables as HTML.
std::string join_ocr_blocks_html(const std::vector<OcrBlock>& blocks);

std::vector<OcrPart> ocr_blocks_to_parts(const std::vector<OcrBlock>& blocks);

// Spans are not drawn: covered slots render empty.
std::string render_table_html(const OcrTable& table);
std::string render_table_rows(const OcrTable& table);

}  // namespace ardvex::protocol
