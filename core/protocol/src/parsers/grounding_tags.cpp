#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kNonTextLine = "[Non-Text]";

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMarkerPairs = {{
    {"<|ref|>", "<|/ref|>"},
    {"<|det|>", "<|/det|>"},
}};

// Drops every marker pair with what it encloses; an opening marker without
// its closing one drops the rest of the text.
std::string drop_enclosed(std::string_view text, std::string_view open, std::string_view close) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto start = text.find(open, pos);
    if (start == npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, start - pos));
    auto end = text.find(close, start + open.size());
    if (end == npos) break;
    pos = end + close.size();
  }
  return out;
}

std::string erase_all(std::string_view text, std::string_view marker) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (auto hit = text.find(marker); hit != npos; hit = text.find(marker, pos)) {
    out.append(text.substr(pos, hit - pos));
    pos = hit + marker.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string drop_non_text_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto newline = text.find('\n', pos);
    auto line = text.substr(pos, newline == npos ? npos : newline - pos);
    pos = newline == npos ? text.size() : newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim(line) == kNonTextLine) continue;
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

}  // namespace

std::vector<OcrBlock> parse_grounding_output(std::string_view raw) {
  std::string text(raw);
  for (auto [open, close] : kMarkerPairs) text = drop_enclosed(text, open, close);
  for (std::string_view marker : {"<|ref|>", "<|/ref|>", "<|det|>", "<|/det|>"})
    text = erase_all(text, marker);
  if (text.find(kNonTextLine) != std::string::npos) text = drop_non_text_lines(text);
  return parse_html_tables(text);
}

}  // namespace ardvex::protocol
