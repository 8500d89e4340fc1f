// What each chat-style body asks of its answer beyond the conversation
// (output limit, stop texts, seed, tool choice, answer format), read into
// the worker's ChatControls. A member the server can honour with what the
// engine offers is honoured; one it cannot is refused with a text that
// names it; none is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "serve/worker/job.hpp"

namespace ardvex::records {
namespace openai {
struct ChatRequest;
}
namespace anthropic {
struct MessagesRequest;
}
namespace responses {
struct ResponsesRequest;
}
}  // namespace ardvex::records

namespace ardvex::http {

// At most this many stop texts on the chat route, as the OpenAI API allows.
inline constexpr std::size_t kMaxStopTexts = 4;
// At most this many alternatives per token, as the OpenAI API allows.
inline constexpr uint64_t kMaxTopLogprobs = 20;
// The ranges of the OpenAI API's penalties and logit biases.
inline constexpr float kMaxPenalty = 2.0f;
inline constexpr float kMaxLogitBias = 100.0f;
// Conversation objects are not kept, and every answer comes with its request.
inline constexpr std::string_view kConversationRefusedText =
    "conversation 不受支持：服务不保存会话对象，请用 previous_response_id 或在 input 中带上完整的对话";
inline constexpr std::string_view kBackgroundRefusedText =
    "background=true 不受支持：回答随请求返回，请去掉 background";
// Responses answers carry no log-probabilities.
inline constexpr std::string_view kResponsesTopLogprobsText =
    "top_logprobs 不受支持：Responses 路由的回答不带对数概率（可用 /v1/chat/completions 的 logprobs）";

// The refusal text, or the controls.
std::expected<serve::ChatControls, std::string> chat_controls(const records::openai::ChatRequest& request);
std::expected<serve::ChatControls, std::string> messages_controls(
    const records::anthropic::MessagesRequest& request);
std::expected<serve::ChatControls, std::string> responses_controls(
    const records::responses::ResponsesRequest& request);

// `max_tokens` and `max_completion_tokens`: the smaller of those given.
std::optional<uint64_t> chat_output_limit(const records::openai::ChatRequest& request);

}  // namespace ardvex::http
