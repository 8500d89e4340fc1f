// The Responses-style request turned into the conversation of the worker's
// chat job: instructions as a system message, then one message per usable
// input item, never merged. Text parts give the message's text, "input_image"
// parts its pictures, in a message and in a function call's output alike.
//
// Invariants: a function-call output keeps the id of the call it answers, so
// results of parallel calls pair with their calls in the rendered prompt;
// pictures are read and checked before they are kept.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/records/responses_requests.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kInputEmptyText = "input 为空";
// Uploaded files are not kept here, so a picture can only come inline.
inline constexpr std::string_view kInputImageWithoutUrlText =
    "input_image 缺少 image_url（不支持 file_id，请以 data: URL 内联图像）";

// Takes the role as the client wrote it ("developer" or "system").
using protocol::kPictureInRoleRefusedText;

// Kept answers are continued by their own id, not item by item.
inline constexpr std::string_view kItemReferenceRefusedText =
    "input[{}].type=item_reference 不受支持：服务不按项查找保存的内容，请用 previous_response_id "
    "接着保存的回答，或把该项的内容直接写进 input";

// Fails on the first picture `read_image` refuses (the request's fault, or
// a busy decoder) and on the first item or part of a type the route does not
// read; an input that gives nothing usable is caught by input_is_empty.
std::expected<std::vector<protocol::ChatMessage>, std::string> responses_input_to_messages(
    const records::responses::ResponsesRequest& request, const http::ImageReader& read_image);

// Whether the request's instructions gave the first job message.
bool has_instructions(const records::responses::ResponsesRequest& request);

// Whether a message item or a call's output holds an "input_image" part
// (its model is asked before any picture is decoded).
bool has_input_image(const records::responses::ResponsesRequest& request);

// No message with non-blank content, a picture or a tool call.
bool input_is_empty(const std::vector<protocol::ChatMessage>& messages);

}  // namespace ardvex::serve
