#include "ardvex/protocol/stream_cursor.hpp"

#include "text/utf8_text.hpp"

namespace ardvex::protocol {

std::string StreamCursor::take(std::string_view text, std::size_t end) {
  if (end <= emitted_) return {};
  auto taken = text.substr(emitted_, end - emitted_);
  emitted_ = end;
  if (!started_) {
    taken = text::trim_start(taken);
    if (taken.empty()) return {};
    started_ = true;
  }
  return std::string(taken);
}

}  // namespace ardvex::protocol
