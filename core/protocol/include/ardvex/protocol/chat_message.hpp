// The conversation as the engine and the template renderer see it, and one
// tool call as parsed out of generated text.
//
// Invariants: the parser numbers a text's calls "call_ardvex_<n>" (the
// worker then gives each answer's calls ids of their own); a ParsedToolCall's
// arguments are JSON text. Message images never reach a template.
// A tool message may name the call it answers; calls a client made keep the
// ids the client gave them.
#pragma once

#include <string>
#include <string_view>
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
  std::string tool_call_id;                // a tool result's call; empty when not known
  // The client sent `content: null` on this assistant message with tool
  // calls (content is then empty); templates that test for none see it.
  bool null_content = false;

  bool operator==(const ChatMessage&) const = default;
};

// A picture in a system or developer message, refused by its role ({}),
// whether the route or the engine meets it first.
inline constexpr std::string_view kPictureInRoleRefusedText = "{} 消息不支持图像，请将图像放在用户消息中";

}  // namespace ardvex::protocol
