#include "text_util.hpp"

#include <fmt/format.h>

namespace ardvex::detail {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string over(std::string_view context, std::string_view cause) {
  if (cause.empty()) return std::string(context);
  return fmt::format("{}: {}", context, cause);
}

}  // namespace ardvex::detail
