#include "serve/responses/convert.hpp"

#include <variant>

namespace ardvex::serve {
namespace {

using records::responses::ContentPart;
using records::responses::InputItem;

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

bool part_contributes(const ContentPart& part) {
  return part.text && (part.type == "input_text" || part.type == "output_text" || part.type == "text");
}

std::string item_text(const records::responses::ItemContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string joined;
  for (const auto& part : std::get<std::vector<ContentPart>>(content)) {
    if (!part_contributes(part)) continue;
    if (!joined.empty()) joined += '\n';
    joined += *part.text;
  }
  return joined;
}

std::string item_role(const InputItem& item) {
  if (!item.role) return "user";
  if (*item.role == "developer") return "system";
  return *item.role;
}

}  // namespace

std::vector<protocol::ChatMessage> responses_input_to_messages(
    const records::responses::ResponsesRequest& request) {
  std::vector<protocol::ChatMessage> out;
  if (request.instructions && !is_blank(*request.instructions)) {
    out.push_back(protocol::ChatMessage{.role = "system", .content = *request.instructions});
  }
  if (const auto* text = std::get_if<std::string>(&request.input)) {
    out.push_back(protocol::ChatMessage{.role = "user", .content = *text});
    return out;
  }
  for (const InputItem& item : std::get<std::vector<InputItem>>(request.input)) {
    const std::string_view type = item.type ? std::string_view(*item.type) : std::string_view("message");
    if (type == "message") {
      if (!item.content) continue;
      out.push_back(protocol::ChatMessage{.role = item_role(item), .content = item_text(*item.content)});
    } else if (type == "function_call") {
      protocol::ChatMessage call{.role = "assistant"};
      call.tool_calls.push_back({item.call_id, item.name, is_blank(item.arguments) ? "{}" : item.arguments});
      out.push_back(std::move(call));
    } else if (type == "function_call_output") {
      out.push_back(protocol::ChatMessage{
          .role = "tool", .content = item.output.value_or(std::string()), .tool_call_id = item.call_id});
    }
  }
  return out;
}

bool input_is_empty(const std::vector<protocol::ChatMessage>& messages) {
  for (const auto& m : messages) {
    if (!is_blank(m.content) || !m.tool_calls.empty()) return false;
  }
  return true;
}

}  // namespace ardvex::serve
