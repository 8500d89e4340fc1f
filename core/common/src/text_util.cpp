#include "text_util.hpp"

#include <fmt/format.h>

namespace ardvex::detail {


std::string over(std::string_view context, std::string_view cause) {
  if (cause.empty()) return std::string(context);
  return fmt::format("{}: {}", context, cause);
}

}  // namespace ardvex::detail
