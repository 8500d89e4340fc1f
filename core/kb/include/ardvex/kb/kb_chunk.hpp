// One piece of a source file: its text and where it lies in the file, so
// that the text can be read back from the file alone.
#pragma once

#include <cstdint>
#include <string>

namespace ardvex::kb {

struct KbChunk {
  std::string text;  // UTF-8, untrimmed
  uint64_t byte_offset = 0;
  uint64_t byte_len = 0;

  bool operator==(const KbChunk&) const = default;
};

}  // namespace ardvex::kb
