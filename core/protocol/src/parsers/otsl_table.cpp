#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "parsers/ocr_blocks.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

enum class CellKind { fcel, ecel, lcel, ucel, xcel };

struct Token {
  std::string_view text;
  enum { Cell, NewLine, Structure } type;
  CellKind kind = CellKind::fcel;
};

constexpr std::array<Token, 11> kTokens = {{
    {"<fcel>", Token::Cell, CellKind::fcel},
    {"<ecel>", Token::Cell, CellKind::ecel},
    {"<lcel>", Token::Cell, CellKind::lcel},
    {"<ucel>", Token::Cell, CellKind::ucel},
    {"<xcel>", Token::Cell, CellKind::xcel},
    {"<nl>", Token::NewLine},
    {"<otsl>", Token::Structure},
    {"</otsl>", Token::Structure},
    {"<ched>", Token::Structure},
    {"<rhed>", Token::Structure},
    {"<srow>", Token::Structure},
}};

struct Item {
  enum { Text, Cell, NewLine } type;
  CellKind kind = CellKind::fcel;
  std::string_view text;
};

struct RowCell {
  CellKind kind;
  std::string content;
};
using Row = std::vector<RowCell>;

bool is_special_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/';
}

// Length of a special token such as "<|im_end|>" starting at `pos`, 0 when
// there is none.
std::size_t special_token_at(std::string_view s, std::size_t pos) {
  if (s.substr(pos, 2) != "<|") return 0;
  std::size_t end = pos + 2;
  while (end < s.size() && is_special_token_char(s[end])) ++end;
  if (end == pos + 2 || s.substr(end, 2) != "|>") return 0;
  return end + 2 - pos;
}

std::string remove_special_tokens(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    if (auto length = special_token_at(raw, pos); length > 0) {
      pos += length;
    } else {
      out += raw[pos++];
    }
  }
  return out;
}

const Token* token_at(std::string_view s, std::size_t pos) {
  if (s[pos] != '<') return nullptr;
  for (const auto& token : kTokens) {
    if (s.substr(pos, token.text.size()) == token.text) return &token;
  }
  return nullptr;
}

std::vector<Item> split_items(std::string_view s) {
  std::vector<Item> items;
  std::size_t text_start = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto* token = token_at(s, pos);
    if (token == nullptr) {
      ++pos;
      continue;
    }
    if (pos > text_start)
      items.push_back({Item::Text, CellKind::fcel, s.substr(text_start, pos - text_start)});
    if (token->type == Token::Cell) items.push_back({Item::Cell, token->kind, {}});
    if (token->type == Token::NewLine) items.push_back({Item::NewLine, CellKind::fcel, {}});
    pos += token->text.size();
    text_start = pos;
  }
  if (text_start < s.size()) items.push_back({Item::Text, CellKind::fcel, s.substr(text_start)});
  return items;
}

bool is_blank_text(const Item& item) {
  return item.type == Item::Text && text::trim(item.text).empty();
}

bool covers_from_left(CellKind kind) {
  return kind == CellKind::lcel || kind == CellKind::xcel;
}

bool covers_from_above(CellKind kind) {
  return kind == CellKind::ucel || kind == CellKind::xcel;
}

// Keeps the leading rows whose grid fits kMaxOcrTableSlots; returns the
// column count of what is kept.
std::size_t fit_rows_to_grid_budget(std::vector<Row>& rows) {
  std::size_t cols = 0;
  std::size_t kept = 0;
  for (const auto& row : rows) {
    const auto widened = std::max(cols, row.size());
    if ((kept + 1) * widened > kMaxOcrTableSlots) break;
    cols = widened;
    ++kept;
  }
  rows.resize(kept);
  return cols;
}

std::optional<OcrTable> finish_table(std::vector<Row> rows) {
  std::erase_if(rows, [](const Row& row) { return row.empty(); });
  if (rows.empty()) return std::nullopt;
  const auto cols = fit_rows_to_grid_budget(rows);
  for (auto& row : rows) row.resize(cols, RowCell{CellKind::ecel, {}});

  OcrTable table;
  table.rows = rows.size();
  table.cols = cols;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      auto kind = rows[r][c].kind;
      if (kind != CellKind::fcel && kind != CellKind::ecel) continue;
      std::size_t col_span = 1;
      while (c + col_span < cols && covers_from_left(rows[r][c + col_span].kind)) ++col_span;
      std::size_t row_span = 1;
      while (r + row_span < rows.size() && covers_from_above(rows[r + row_span][c].kind)) ++row_span;
      table.cells.push_back({std::move(rows[r][c].content), r, c, row_span, col_span});
    }
  }
  if (table.cells.empty()) return std::nullopt;
  return table;
}

// Reads one table starting at items[start] (a cell or a row end) and returns
// the index of the item that ended it, which the caller handles again.
std::size_t read_table(const std::vector<Item>& items, std::size_t start, std::vector<OcrBlock>& blocks) {
  std::vector<Row> rows;
  Row row;
  std::size_t i = start;
  while (i < items.size()) {
    const auto& item = items[i];
    if (item.type == Item::Cell) {
      std::string content;
      ++i;
      if (item.kind == CellKind::fcel && i < items.size() && items[i].type == Item::Text) {
        content = text::trim(items[i].text);
        ++i;
      }
      // A looping model can write a row without end; cells past the limit
      // would only widen every row of the grid.
      if (row.size() < kMaxOtslRowCells) row.push_back({item.kind, std::move(content)});
    } else if (item.type == Item::NewLine) {
      rows.push_back(std::move(row));
      row.clear();
      ++i;
      while (i < items.size() && is_blank_text(items[i])) ++i;
      if (i >= items.size() || items[i].type != Item::Cell) break;
    } else if (is_blank_text(item)) {
      ++i;
    } else {
      break;
    }
  }
  if (!row.empty()) rows.push_back(std::move(row));
  if (auto table = finish_table(std::move(rows))) blocks.emplace_back(std::move(*table));
  return i;
}

}  // namespace

bool is_otsl(std::string_view text) {
  if (text.find("<nl>") == std::string_view::npos) return false;
  for (std::string_view cell : {"<fcel>", "<ecel>", "<lcel>", "<ucel>", "<xcel>"}) {
    if (text.find(cell) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<OcrBlock> parse_otsl_output(std::string_view raw) {
  const auto cleaned = remove_special_tokens(raw);
  const auto items = split_items(cleaned);
  std::vector<OcrBlock> blocks;
  std::string buffer;
  std::size_t i = 0;
  while (i < items.size()) {
    if (items[i].type == Item::Text) {
      buffer += items[i].text;
      ++i;
      continue;
    }
    ocr::push_text_piece(blocks, buffer);
    buffer.clear();
    i = read_table(items, i, blocks);
  }
  ocr::push_text_piece(blocks, buffer);
  return blocks;
}

}  // namespace ardvex::protocol
