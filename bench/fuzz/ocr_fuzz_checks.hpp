// What every OCR parser promises about its result, checked on each fuzz
// input; a broken promise aborts so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ardvex/protocol/ocr_output.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline void check_blocks(const std::vector<OcrBlock>& blocks) {
  for (const auto& block : blocks) {
    if (const auto* text = std::get_if<std::string>(&block)) {
      require(!text->empty());
      require(text::trim(*text) == *text);
      continue;
    }
    const auto& table = std::get<OcrTable>(block);
    require(!table.cells.empty());
    require(table.rows >= 1 && table.cols >= 1);
    require(table.rows * table.cols <= kMaxOcrTableSlots);
    for (const auto& cell : table.cells) {
      require(cell.row_span >= 1 && cell.col_span >= 1);
      require(cell.row + cell.row_span <= table.rows);
      require(cell.col + cell.col_span <= table.cols);
    }
    require(!render_table_html(table).empty());
    require(!render_table_rows(table).empty());
  }
  join_ocr_blocks(blocks);
  join_ocr_blocks_html(blocks);
  require(ocr_blocks_to_parts(blocks).size() == blocks.size());
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace ardvex::protocol::fuzz
