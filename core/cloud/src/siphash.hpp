// SipHash with a chosen number of compression and finalisation rounds, as
// the account profile name uses it (1 and 3, both keys 0).
#pragma once

#include <cstdint>
#include <string_view>

namespace ardvex::cloud::detail {

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace ardvex::cloud::detail
