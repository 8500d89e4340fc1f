// Builders and readable failure output for OCR block lists.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ardvex/protocol/ocr_output.hpp"

namespace ardvex::protocol {

inline void PrintTo(const OcrTableCell& c, std::ostream* os) {
  *os << "{\"" << c.text << "\" @" << c.row << "," << c.col << " span " << c.row_span << "x" << c.col_span
      << "}";
}

inline void PrintTo(const OcrTable& t, std::ostream* os) {
  *os << "Table " << t.rows << "x" << t.cols << " [";
  for (const auto& c : t.cells) PrintTo(c, os);
  *os << "]";
}

namespace ocr_test {

inline OcrBlock text(std::string s) {
  return OcrBlock{std::move(s)};
}

inline OcrBlock table(std::size_t rows, std::size_t cols, std::vector<OcrTableCell> cells) {
  return OcrBlock{OcrTable{std::move(cells), rows, cols}};
}

// The one table of a block list, or nothing when the list holds another shape.
inline const OcrTable* only_table(const std::vector<OcrBlock>& blocks) {
  if (blocks.size() != 1) return nullptr;
  return std::get_if<OcrTable>(&blocks[0]);
}
const OcrTable* only_table(std::vector<OcrBlock>&&) = delete;

}  // namespace ocr_test
}  // namespace ardvex::protocol
