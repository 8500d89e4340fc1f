#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "parsers/ocr_blocks.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t find_ci(std::string_view text, std::string_view pattern, std::size_t from) {
  if (from > text.size()) return npos;
  auto pos = find_ascii_case_insensitive(text.substr(from), pattern);
  return pos == npos ? npos : from + pos;
}

// Deletes every run from "<" to the next ">" and any ">" standing alone.
std::string strip_markup(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t pos = 0;
  while (pos < content.size()) {
    const char c = content[pos];
    if (c == '<') {
      auto close = content.find('>', pos);
      if (close == npos) {
        out.append(content.substr(pos));
        break;
      }
      pos = close + 1;
    } else {
      if (c != '>') out += c;
      ++pos;
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (auto hit = s.find(from); hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

// "&amp;" goes last so that an escaped entity is not decoded twice.
void decode_entities(std::string& s) {
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&nbsp;", " ");
  replace_all(s, "&amp;", "&");
}

std::vector<std::string_view> table_rows(std::string_view table) {
  std::vector<std::string_view> rows;
  std::size_t pos = 0;
  while (true) {
    auto open = find_ci(table, "<tr", pos);
    if (open == npos) break;
    auto open_end = table.find('>', open);
    if (open_end == npos) break;
    auto close = find_ci(table, "</tr>", open_end);
    if (close == npos) break;
    rows.push_back(table.substr(open_end + 1, close - open_end - 1));
    pos = close + 5;
  }
  return rows;
}

// Places the cells on a grid honouring the spans. Occupancy needs only, per
// column, the last row that a span reaches: slots of the current row to the
// right of the cursor can only be covered from rows above.
OcrTable place_cells(std::vector<std::vector<HtmlRowCell>> rows) {
  OcrTable table;
  std::vector<std::size_t> covered_until;  // last covered row + 1; 0 for none
  std::size_t kept_rows = rows.size();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto cells_before = table.cells.size();
    std::size_t row_cols = table.cols;
    std::size_t cursor = 0;
    for (auto& cell : rows[r]) {
      while (cursor < covered_until.size() && covered_until[cursor] > r) ++cursor;
      const auto col_span = std::max<std::size_t>(cell.col_span, 1);
      const auto row_span = std::min(std::max<std::size_t>(cell.row_span, 1), rows.size() - r);
      if (covered_until.size() < cursor + col_span) covered_until.resize(cursor + col_span, 0);
      for (std::size_t c = cursor; c < cursor + col_span; ++c) {
        covered_until[c] = std::max(covered_until[c], r + row_span);
      }
      table.cells.push_back({std::move(cell.text), r, cursor, row_span, col_span});
      cursor += col_span;
      row_cols = std::max(row_cols, cursor);
      if (cursor > kMaxHtmlTableColumn) break;
    }
    // Past the grid budget the table keeps the rows before this one.
    if ((r + 1) * row_cols > kMaxOcrTableSlots) {
      table.cells.resize(cells_before);
      kept_rows = r;
      break;
    }
    table.cols = row_cols;
  }
  table.rows = kept_rows;
  for (auto& cell : table.cells) cell.row_span = std::min(cell.row_span, kept_rows - cell.row);
  return table;
}

}  // namespace

std::size_t find_ascii_case_insensitive(std::string_view text, std::string_view pattern) {
  return ocr::find_first_ascii_case_insensitive(text, 0, {pattern}).pos;
}

std::size_t html_span_attribute(std::string_view tag, std::string_view name) {
  std::string lower(tag);
  for (auto& c : lower) c = ocr::ascii_lower(c);
  const std::string_view s = lower;
  if (name.empty()) return 1;
  std::size_t at = npos;
  for (auto hit = s.find(name); hit != npos; hit = s.find(name, hit + name.size())) {
    if (hit == 0 || (s[hit - 1] != '-' && !is_ascii_alnum(s[hit - 1]))) {
      at = hit;
      break;
    }
  }
  if (at == npos) return 1;
  auto skip_space = [&](std::size_t pos) {
    while (pos < s.size()) {
      auto width = text::whitespace_at(s, pos);
      if (width == 0) break;
      pos += width;
    }
    return pos;
  };
  auto pos = skip_space(at + name.size());
  if (pos >= s.size() || s[pos] != '=') return 1;
  pos = skip_space(pos + 1);
  while (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) ++pos;
  std::size_t value = 0;
  std::size_t digits = 0;
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  for (; pos < s.size() && is_ascii_digit(s[pos]); ++pos, ++digits) {
    const auto digit = static_cast<std::size_t>(s[pos] - '0');
    if (value > (kMax - digit) / 10) return 1;
    value = value * 10 + digit;
  }
  if (digits == 0 || value == 0) return 1;
  return std::min(value, kMaxHtmlSpan);
}

std::vector<HtmlRowCell> parse_html_row_cells(std::string_view row) {
  std::vector<HtmlRowCell> cells;
  std::size_t pos = 0;
  while (true) {
    auto open = ocr::find_first_ascii_case_insensitive(row, pos, {"<td", "<th"}).pos;
    if (open == npos) break;
    auto open_end = row.find('>', open);
    if (open_end == npos) break;
    const auto tag = row.substr(open, open_end - open);
    const auto content_start = open_end + 1;
    auto close = ocr::find_first_ascii_case_insensitive(row, content_start, {"</td>", "</th>"});
    const auto content =
        close.pos == npos ? row.substr(content_start) : row.substr(content_start, close.pos - content_start);
    std::string text(text::trim(strip_markup(content)));
    if (text.find('&') != std::string::npos) decode_entities(text);
    cells.push_back(
        {std::move(text), html_span_attribute(tag, "colspan"), html_span_attribute(tag, "rowspan")});
    if (close.pos == npos) break;
    pos = close.pos + close.length;
  }
  return cells;
}

std::vector<OcrBlock> parse_html_tables(std::string_view text) {
  std::vector<OcrBlock> blocks;
  std::size_t pos = 0;
  while (true) {
    auto open = find_ci(text, "<table", pos);
    if (open == npos) break;
    ocr::push_text_piece(blocks, text.substr(pos, open - pos));
    // An unterminated table stays visible as the raw markup.
    pos = open;
    auto close = find_ci(text, "</table>", open);
    if (close == npos) break;
    const auto markup = text.substr(open, close + 8 - open);
    pos = close + 8;

    std::vector<std::vector<HtmlRowCell>> rows;
    for (auto row : table_rows(markup)) {
      auto cells = parse_html_row_cells(row);
      if (!cells.empty()) rows.push_back(std::move(cells));
    }
    if (!rows.empty()) blocks.emplace_back(place_cells(std::move(rows)));
  }
  ocr::push_text_piece(blocks, text.substr(pos));
  return blocks;
}

}  // namespace ardvex::protocol
