// The Responses-style request turned into the conversation of the worker's
// chat job: instructions as a system message, then one message per usable
// input item, never merged. Only text reaches the model.
//
// Invariants: a function-call output keeps the id of the call it answers, so
// results of parallel calls pair with their calls in the rendered prompt.
#pragma once

#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/records/responses_requests.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kInputEmptyText = "input 为空";

// Never fails; an input that gives nothing usable is caught by input_is_empty.
std::vector<protocol::ChatMessage> responses_input_to_messages(
    const records::responses::ResponsesRequest& request);

// No message with non-blank content and none with a tool call.
bool input_is_empty(const std::vector<protocol::ChatMessage>& messages);

}  // namespace ardvex::serve
