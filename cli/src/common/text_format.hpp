// Fills the `{}` holes of the system's message texts. The texts are
// constants kept beside the code that shows them, so they are formatted at
// run time rather than checked at compile time.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace ardvex::cli {

template <class... Args>
std::string format_text(std::string_view text, Args&&... args) {
  return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
}

}  // namespace ardvex::cli
