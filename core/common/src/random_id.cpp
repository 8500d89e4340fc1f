#include "ardvex/common/random_id.hpp"

#include <array>
#include <cstddef>
#include <random>

#include "ardvex/common/platform.hpp"

namespace ardvex {

std::string generate_random_hex_id() {
  std::array<std::byte, 16> bytes{};
  if (!platform::random_bytes(bytes)) {
    // getrandom is there on every supported kernel; the library's own
    // random device is the only fallback, never a clock or a process id.
    std::random_device device;
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const unsigned v = device();
      for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::byte>((v >> (8 * k)) & 0xFF);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::byte b : bytes) {
    const auto v = static_cast<unsigned>(b);
    out += kHex[v >> 4];
    out += kHex[v & 0xF];
  }
  return out;
}

}  // namespace ardvex
