// ASCII-only case folding. Ids, digests, file extensions, header names and
// setting words are compared this way: bytes outside A–Z (UTF-8 included)
// stay as they are, whatever the process locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ardvex {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace ardvex
