// The conversation as the engine and the template renderer see it, and one
// tool call as parsed out of generated text.
//
// Invariants: a ParsedToolCall id is "call_ardvex_" followed by a decimal
// number; its arguments are JSON text. Message images never reach a template.
#pragma once

#include <string>
#include <vector>

namespace ardvex::protocol {

struct ParsedToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text

  bool operator==(const ParsedToolCall&) const = default;
};

struct ChatMessage {
  std::string role;                        // "system", "developer", "user", "assistant", "tool", ...
  std::string content;                     // empty when the message has none
  std::vector<std::string> images;         // encoded image bytes
  std::vector<ParsedToolCall> tool_calls;  // calls made by an assistant message

  bool operator==(const ChatMessage&) const = default;
};

}  // namespace ardvex::protocol
