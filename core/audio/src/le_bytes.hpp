// Little-endian integers into byte buffers, for the WAV files this module
// writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ardvex::audio {

inline void put_le16(char* p, std::uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

inline void put_le32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void append_pcm16_le(std::string& out, std::span<const std::int16_t> samples) {
  const std::size_t start = out.size();
  out.resize(start + samples.size() * 2);
  char* p = out.data() + start;
  for (const std::int16_t s : samples) {
    put_le16(p, static_cast<std::uint16_t>(s));
    p += 2;
  }
}

}  // namespace ardvex::audio
