// Folding of all system and developer messages into one leading system
// message, for templates that accept a system message only at the front.
#pragma once

#include <span>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol::detail {

std::vector<ChatMessage> normalise_system_messages(std::span<const ChatMessage> messages);

}  // namespace ardvex::protocol::detail
