// Bytes written as lower-case hexadecimal text, as digests and checksums
// are published and compared.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ardvex {

// Appends two lower-case hex digits per byte, leading zero kept.
inline void bytes_to_hex_lower(std::span<const unsigned char> bytes, std::string& out) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  out.reserve(out.size() + 2 * bytes.size());
  for (const unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

}  // namespace ardvex
