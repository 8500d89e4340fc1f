// Splits harmony-format output into channels and hands out only the text of
// the final channel's message while it streams in.
//
// Invariants: results concatenate to the same text however the output was cut
// into pieces; a partial end marker or a split UTF-8 character is never handed
// out; output that never opens the final channel yields nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/protocol/stream_cursor.hpp"

namespace ardvex::protocol {

inline constexpr std::string_view kHarmonyFinalStart = "<|channel|>final<|message|>";

// The final message's text so far; nothing before the final message begins.
std::optional<std::string_view> final_channel_text(std::string_view text);

class HarmonyStream {
 public:
  std::string push(std::string_view piece);
  std::string finish();

 private:
  std::string received_;
  StreamCursor cursor_;
};

}  // namespace ardvex::protocol
