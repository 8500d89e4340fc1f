// How far a streaming parser has handed out the visible text it grows piece by
// piece. Invariants: handed-out parts never overlap and never go back, so they
// concatenate to a prefix of the text; white space before the first visible
// character is dropped rather than handed out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ardvex::protocol {

class StreamCursor {
 public:
  // The part of `text` from where the last call stopped up to `end`; empty
  // when `end` is not past it or when only leading white space is there yet.
  std::string take(std::string_view text, std::size_t end);

 private:
  std::size_t emitted_ = 0;
  bool started_ = false;
};

}  // namespace ardvex::protocol
