// What the Messages route sends back: the whole answer body, the event
// sequence of a streamed answer, and the Anthropic-style error body.
//
// Invariants of a MessageEventStream: message_start comes first; the text
// block opens at index 0 with the first text and its deltas follow in
// arrival order; tool calls follow as the next blocks once the final item
// has arrived; an answer with neither text nor calls still has its (empty)
// text block, as the whole answer does; every event that names the model
// names the same one; the stream ends with message_stop, or with exactly one
// error event, and yields nothing afterwards.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "serve/openai.hpp"
#include "serve/responses/sse.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::serve {

inline constexpr std::string_view kMessageIdPrefix = "msg_";
inline constexpr std::string_view kInvalidRequestType = "invalid_request_error";
inline constexpr std::string_view kApiErrorType = "api_error";
inline constexpr std::string_view kBackendNoReplyText = "推理后端未响应";

// {"type":"error","error":{"code"?,"message","type"}}
nlohmann::json anthropic_error_body(std::string_view type, std::string_view message,
                                    const std::optional<std::string>& code = std::nullopt);
// The error type of a worker failure: the request's fault or the server's.
std::string_view worker_error_type(const WorkerError& error);

// "tool_use" with calls; "stop_sequence" when a stop text ended it; "max_tokens"
// at the output limit or a full context; else "end_turn".
std::string_view message_stop_reason(const ChatDone& done);

// The non-streamed answer; `model` is the reported name of the serving model.
nlohmann::ordered_json message_answer_body(const std::string& id, const std::string& text,
                                           const ChatDone& done, const std::string& model);

class MessageEventStream {
 public:
  // `model` is the reported name of the serving model; `input_tokens` is the
  // prompt's size as known when the stream begins.
  MessageEventStream(std::string id, std::string model, uint64_t input_tokens);

  // message_start.
  std::vector<SseEvent> start();
  // The events one worker item adds; after the final or failure item the stream is finished.
  std::vector<SseEvent> push(const ChatEvent& event);
  // The worker's channel ended; an error unless the stream had finished.
  std::vector<SseEvent> closed();
  bool finished() const { return finished_; }

 private:
  std::vector<SseEvent> finish(const ChatDone& done);

  std::string id_;
  std::string model_;
  uint64_t input_tokens_ = 0;
  bool text_open_ = false;  // the text block at index 0 has started
  bool finished_ = false;
};

}  // namespace ardvex::serve
