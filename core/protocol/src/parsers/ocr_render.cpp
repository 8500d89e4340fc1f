#include <string>
#include <vector>

#include "ardvex/protocol/ocr_output.hpp"

namespace ardvex::protocol {
namespace {

// Row-major slot texts; cells outside the grid are ignored and a later cell
// overwrites an earlier one at the same slot.
std::vector<std::string> place_cells(const OcrTable& table) {
  std::vector<std::string> grid(table.rows * table.cols);
  for (const auto& cell : table.cells) {
    if (cell.row < table.rows && cell.col < table.cols) grid[cell.row * table.cols + cell.col] = cell.text;
  }
  return grid;
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string render_table_html(const OcrTable& table) {
  if (table.cells.empty()) return {};
  const auto grid = place_cells(table);
  std::string out = "<table>";
  for (std::size_t r = 0; r < table.rows; ++r) {
    out += "<tr>";
    for (std::size_t c = 0; c < table.cols; ++c) {
      out += "<td>";
      const auto& text = grid[r * table.cols + c];
      if (text.empty()) {
        out += "&nbsp;";
      } else {
        append_html_escaped(out, text);
      }
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table>";
  return out;
}

std::string render_table_rows(const OcrTable& table) {
  if (table.rows == 0 || table.cols == 0) return {};
  const auto grid = place_cells(table);
  std::string out;
  for (std::size_t r = 0; r < table.rows; ++r) {
    if (r > 0) out += '\n';
    out += "| ";
    for (std::size_t c = 0; c < table.cols; ++c) {
      if (c > 0) out += " | ";
      out += grid[r * table.cols + c];
    }
    out += " |";
  }
  return out;
}

}  // namespace ardvex::protocol
