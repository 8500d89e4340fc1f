#include "views/capability/simple_html_table.hpp"

#include <array>

#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// `rowspan="N"` or `colspan="N"`, N one or more digits.
bool is_span_attribute(std::string_view piece) {
  for (const std::string_view name : {std::string_view("rowspan=\""), std::string_view("colspan=\"")}) {
    if (!piece.starts_with(name)) continue;
    const std::string_view value = piece.substr(name.size());
    if (value.size() < 2 || value.back() != '"') return false;
    const std::string_view digits = value.substr(0, value.size() - 1);
    for (const char c : digits)
      if (!is_ascii_digit(c)) return false;
    return true;
  }
  return false;
}

// The attributes after "td", split at runs of Unicode white space.
bool are_cell_attributes(std::string_view rest) {
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::string_view tail = trim_unicode_ws_start(rest.substr(pos));
    if (tail.empty()) return true;
    std::size_t end = 0;
    while (end < tail.size() && trim_unicode_ws_start(tail.substr(end)).size() == tail.size() - end) {
      end += decode_utf8_lossy(tail, end).length;
    }
    if (!is_span_attribute(tail.substr(0, end))) return false;
    pos = rest.size() - tail.size() + end;
  }
  return true;
}

bool is_accepted_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 6> kPlain = {"tr", "td", "/tr", "/td", "table", "/table"};
  for (const std::string_view plain : kPlain)
    if (tag == plain) return true;
  if (tag.size() < 2 || !tag.starts_with("td")) return false;
  const std::string_view rest = tag.substr(2);
  // "tdx" is another tag, not a cell with attributes.
  if (!rest.empty() && trim_unicode_ws_start(rest).size() == rest.size()) return false;
  return are_cell_attributes(rest);
}

}  // namespace

bool is_simple_html_table(std::string_view html) {
  const std::string_view text = trim_unicode_ws(html);
  if (!text.starts_with("<table>") || !text.ends_with("</table>")) return false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) return true;
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return false;
    if (!is_accepted_tag(text.substr(open + 1, close - open - 1))) return false;
    pos = close + 1;
  }
}

}  // namespace ardvex::desktop
