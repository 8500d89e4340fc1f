// Folding of all system and developer messages into one leading system
// message, for templates that accept a system message only at the front.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol::detail {

// The folded conversation, or nothing when it stays as it is (no system
// message, or one at the front), which spares a long conversation a copy.
std::optional<std::vector<ChatMessage>> normalise_system_messages(std::span<const ChatMessage> messages);

}  // namespace ardvex::protocol::detail
