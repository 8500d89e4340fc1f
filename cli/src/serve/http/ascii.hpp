// ASCII text helpers for HTTP header names and values (case folding is
// ardvex/common/ascii.hpp).
#pragma once

#include <string>
#include <string_view>

#include "ardvex/common/ascii.hpp"

namespace ardvex::serve {

// Without blanks, tabs, CR and LF at both ends.
inline std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace ardvex::serve
