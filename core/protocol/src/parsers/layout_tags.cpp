#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "parsers/ocr_blocks.hpp"

namespace ardvex::protocol {
namespace {

constexpr auto npos = std::string_view::npos;

constexpr std::array<std::string_view, 9> kTableTags = {"table", "tr",      "td",       "th", "thead",
                                                        "tbody", "caption", "colgroup", "col"};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Finds the ">" that ends a tag, skipping quoted attribute values. A scan
// that runs off the end marks every (position, quote state) it passed, so
// that later "<" in the same stretch (a formula full of "<", or an unclosed
// quote) stop where an earlier scan failed instead of rescanning to the end.
class TagEndFinder {
 public:
  explicit TagEndFinder(std::string_view text) : text_(text) {}

  std::size_t find(std::size_t open) {
    std::size_t pos = open + 1;
    char quote = 0;
    for (; pos < text_.size(); ++pos) {
      if (known_dead_end(pos, quote)) break;
      const char c = text_[pos];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        return pos;
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
    }
    mark_dead_ends(open + 1, pos);
    return npos;
  }

 private:
  static std::uint8_t state_bit(char quote) { return quote == 0 ? 1 : quote == '"' ? 2 : 4; }

  bool known_dead_end(std::size_t pos, char quote) const {
    return !dead_ends_.empty() && (dead_ends_[pos] & state_bit(quote)) != 0;
  }

  // Walks the failed scan again up to where it stopped.
  void mark_dead_ends(std::size_t from, std::size_t stop) {
    if (dead_ends_.empty()) dead_ends_.assign(text_.size(), 0);
    char quote = 0;
    for (std::size_t pos = from; pos < stop; ++pos) {
      dead_ends_[pos] |= state_bit(quote);
      const char c = text_[pos];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
    }
  }

  std::string_view text_;
  std::vector<std::uint8_t> dead_ends_;
};

struct TagName {
  std::string name;
  bool closing = false;
};

TagName tag_name(std::string_view tag) {
  while (!tag.empty() && tag.front() == '<') tag.remove_prefix(1);
  while (!tag.empty() && tag.back() == '>') tag.remove_suffix(1);
  TagName result;
  if (!tag.empty() && tag.front() == '/') {
    result.closing = true;
    while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  }
  for (char c : tag) {
    if (!is_ascii_alnum(c)) break;
    result.name += ocr::ascii_lower(c);
  }
  return result;
}

bool is_table_tag(std::string_view name) {
  for (auto tag : kTableTags) {
    if (name == tag) return true;
  }
  return false;
}

// Keeps text and table markup; every other tag goes, line-level closings
// becoming line breaks.
std::string strip_layout_tags(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  TagEndFinder tag_ends(raw);
  // Once a comment has no end after some point, none after it has one either.
  bool comment_ends_exhausted = false;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const char c = raw[pos];
    if (c != '<') {
      out += c;
      ++pos;
      continue;
    }
    if (raw.substr(pos, 4) == "<!--") {
      auto end = comment_ends_exhausted ? npos : raw.find("-->", pos);
      if (end != npos) {
        pos = end + 3;
      } else {
        comment_ends_exhausted = true;
        out += c;
        ++pos;
      }
      continue;
    }
    auto end = tag_ends.find(pos);
    if (end == npos) {
      out += c;
      ++pos;
      continue;
    }
    const auto tag = raw.substr(pos, end + 1 - pos);
    const auto name = tag_name(tag);
    if (is_table_tag(name.name)) {
      out.append(tag);
    } else if (name.name == "br" || (name.closing && (name.name == "p" || name.name == "div"))) {
      out += '\n';
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::vector<OcrBlock> parse_layout_output(std::string_view raw) {
  return parse_html_tables(strip_layout_tags(raw));
}

}  // namespace ardvex::protocol
