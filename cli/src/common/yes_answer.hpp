// The answer to a yes/no question on the terminal, where pressing Enter
// agrees: the empty answer, "y" and "yes" (trimmed, ASCII case ignored).
#pragma once

#include <string>
#include <string_view>

namespace ardvex::cli {

inline bool is_yes_answer(std::string_view answer) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!answer.empty() && blank(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && blank(answer.back())) answer.remove_suffix(1);
  std::string a(answer);
  for (char& ch : a) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return a.empty() || a == "y" || a == "yes";
}

}  // namespace ardvex::cli
