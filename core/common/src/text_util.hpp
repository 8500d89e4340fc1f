// Small text helpers shared by the modules of this library.
#pragma once

#include <string>
#include <string_view>

namespace ardvex::detail {

// "<prefix>: <cause>" as errors show a context over its cause.
std::string over(std::string_view context, std::string_view cause);

}  // namespace ardvex::detail
