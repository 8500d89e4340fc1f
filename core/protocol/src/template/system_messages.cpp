#include "template/system_messages.hpp"

#include <algorithm>
#include <string>

namespace ardvex::protocol::detail {
namespace {

bool is_system_like(const ChatMessage& m) {
  return m.role == "system" || m.role == "developer";
}

}  // namespace

std::optional<std::vector<ChatMessage>> normalise_system_messages(std::span<const ChatMessage> messages) {
  auto count = std::ranges::count_if(messages, is_system_like);
  if (count == 0 || (count == 1 && messages.front().role == "system")) return std::nullopt;
  // Images and tool calls cannot be folded into text, so leave such a conversation alone.
  if (std::ranges::any_of(messages, [](const ChatMessage& m) {
        return is_system_like(m) && (!m.images.empty() || !m.tool_calls.empty());
      })) {
    return std::nullopt;
  }

  std::string joined;
  bool first = true;
  for (const auto& m : messages) {
    if (!is_system_like(m) || m.content.empty()) continue;
    if (!first) joined += '\n';
    joined += m.content;
    first = false;
  }
  std::vector<ChatMessage> out;
  if (!joined.empty()) out.push_back(ChatMessage{"system", std::move(joined), {}, {}});
  for (const auto& m : messages) {
    if (!is_system_like(m)) out.push_back(m);
  }
  return out;
}

}  // namespace ardvex::protocol::detail
