#include "ardvex/common/quoted.hpp"

namespace ardvex {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// The escape of a control character (or DEL) that has no short form.
void append_code_escape(std::string& out, unsigned char c, QuoteStyle style) {
  switch (style) {
    case QuoteStyle::Debug:
      out += "\\u{";
      if (c >= 0x10) out += kHexLower[c >> 4];
      out += kHexLower[c & 0xF];
      out += '}';
      return;
    case QuoteStyle::Toml:
      out += "\\u00";
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 0xF];
      return;
    case QuoteStyle::Json:
      out += "\\u00";
      out += kHexLower[c >> 4];
      out += kHexLower[c & 0xF];
      return;
  }
}

void append_escape(std::string& out, unsigned char c, QuoteStyle style) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      if (style == QuoteStyle::Debug) break;
      out += "\\b";
      return;
    case '\f':
      if (style == QuoteStyle::Debug) break;
      out += "\\f";
      return;
    case '\0':
      if (style != QuoteStyle::Debug) break;
      out += "\\0";
      return;
    default:
      break;
  }
  append_code_escape(out, c, style);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
  // JSON leaves DEL alone; -1 matches no byte.
  const int del = style == QuoteStyle::Json ? -1 : 0x7F;
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != del) continue;
    out.append(text, run, i - run);
    run = i + 1;
    append_escape(out, c, style);
  }
  out.append(text, run);
  out += '"';
}

std::string quoted(std::string_view text, QuoteStyle style) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text, style);
  return out;
}

}  // namespace ardvex
