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

// The refusal text, or the controls.
std::expected<serve::ChatControls, std::string> chat_controls(const records::openai::ChatRequest& request);
std::expected<serve::ChatControls, std::string> messages_controls(
    const records::anthropic::MessagesRequest& request);
std::expected<serve::ChatControls, std::string> responses_controls(
    const records::responses::ResponsesRequest& request);

// `max_tokens` and `max_completion_tokens`: the smaller of those given.
std::optional<uint64_t> chat_output_limit(const records::openai::ChatRequest& request);

}  // namespace ardvex::http
