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
#include <vector>

#include "nlohmann/json.hpp"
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

// The refusal a body's tools meet when one of them is not a function the
// client runs (a hosted or server tool: web search, code execution, …);
// nothing runs such tools here. Anthropic tools are functions when their
// type is "custom" or absent, the others when it is "function" or absent.
enum class ToolStyle : uint8_t { OpenAi, Anthropic };
std::optional<std::string> tool_kind_refusal(const std::vector<nlohmann::ordered_json>& tools,
                                             ToolStyle style);
// Answers here are text, and nothing is searched or stored for later.
inline constexpr std::string_view kAudioModalityRefusedText =
    "modalities 中的 audio 不受支持：这里只生成文字回答（modalities 用 [\"text\"] 或不给）";
inline constexpr std::string_view kAudioOutputRefusedText = "audio 不受支持：这里只生成文字回答，不合成语音";
inline constexpr std::string_view kWebSearchRefusedText =
    "web_search_options 不受支持：这里不联网搜索，回答只来自本机模型";
inline constexpr std::string_view kResponsesIncludeLogprobsText =
    "include 中的 message.output_text.logprobs 不受支持：Responses 路由的回答不带对数概率"
    "（可用 /v1/chat/completions 的 logprobs）";
inline constexpr std::string_view kPredictionRefusedText =
    "prediction 不受支持：这里不按预测内容加速生成，请去掉 prediction";
inline constexpr std::string_view kMcpServersRefusedText =
    "mcp_servers 不受支持：这里不连接 MCP 服务器，请把工具写进 tools 并在客户端执行";
inline constexpr std::string_view kStoredPromptRefusedText =
    "prompt 不受支持：服务不保存提示模板，请把内容写进 instructions 与 input";

// The refusal text, or the controls.
std::expected<serve::ChatControls, std::string> chat_controls(const records::openai::ChatRequest& request);
std::expected<serve::ChatControls, std::string> messages_controls(
    const records::anthropic::MessagesRequest& request);
std::expected<serve::ChatControls, std::string> responses_controls(
    const records::responses::ResponsesRequest& request);

// `max_tokens` and `max_completion_tokens`: the smaller of those given.
std::optional<uint64_t> chat_output_limit(const records::openai::ChatRequest& request);

}  // namespace ardvex::http
