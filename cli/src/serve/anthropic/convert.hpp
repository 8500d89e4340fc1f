// The Anthropic-style request turned into the conversation of the worker's
// chat job: system prompt first, then each message, where tool results
// become their own "tool" messages between the parts of the message that
// held them.
//
// Invariants: a tool message keeps the id of the call it answers, so results
// of parallel calls pair with their calls in the rendered prompt; no empty
// block-built message is added; images are decoded before they are kept.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/records/anthropic_requests.hpp"
#include "serve/http/request_image.hpp"
#include "serve/openai.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kImageWithoutSourceText = "image 块缺少 source";
inline constexpr std::string_view kImageNotBase64SourceText = "仅支持 source.type=base64 的内联图像";
inline constexpr std::string_view kCountTokensImageText =
    "count_tokens 暂不支持含图像的消息（图像 token 需实际视觉编码；请依赖生成响应的 usage.input_tokens）";
inline constexpr std::string_view kCitationsRefusedText =
    "document 的 citations 不受支持：回答不标注引用出处（去掉 citations，或设 enabled 为 false）";
inline constexpr std::string_view kMaxTokensZeroText = "max_tokens 必须为正整数";
// Every block was of a kind the route ignores, so there is nothing to answer.
inline constexpr std::string_view kNoUsableContentText =
    "messages 中没有可用的内容：仅支持 text、image、document、tool_use、tool_result 内容块";

// Every conversion failure is the request's fault (status 400).
std::expected<std::vector<protocol::ChatMessage>, std::string> messages_to_job_messages(
    const records::anthropic::MessagesRequest& request, const http::ImageReader& decode_image);

// "enabled" on, "disabled" off, anything else (or nothing) the model's default.
std::optional<bool> thinking_switch(const std::optional<records::anthropic::ThinkingConfig>& thinking);

// Whether a message holds an image block, at its top or inside a tool result
// (its model is asked before any picture is decoded).
bool has_image_block(const records::anthropic::MessagesRequest& request);

}  // namespace ardvex::serve
