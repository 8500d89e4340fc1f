// Readable test failure output for the protocol types.
#pragma once

#include <ostream>

#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol {

inline void PrintTo(const ParsedToolCall& c, std::ostream* os) {
  *os << "{" << c.id << ", " << c.name << ", " << c.arguments << "}";
}

}  // namespace ardvex::protocol
