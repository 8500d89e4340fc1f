// The OpenAI-style routes of the runner: POST /v1/chat/completions (one JSON
// answer, or server-sent events) and POST /v1/embeddings. Handlers read and
// check the body, resolve the generation parameters, queue one job on the
// inference worker and turn its reply into the answer.
//
// Invariants: every answer has its own id "chatcmpl-…", carried by all its chunks;
// a stream sends its role chunk first and ends with "data: [DONE]" after a
// successful job, or with exactly one error event (and no [DONE]) after a
// failed one; a client that goes away drops the job's stream receiver.
#pragma once

#include <cpp-httplib/httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nlohmann/json.hpp"
#include "serve/http/api_state.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::http {

inline constexpr std::string_view kCompletionIdPrefix = "chatcmpl-";
inline constexpr std::string_view kMessagesEmptyText = "messages 为空";
inline constexpr std::string_view kChatIncompleteText = "推理后端异常退出，响应不完整";

inline constexpr std::string_view kEmbedNoResultText = "推理后端异常退出，无嵌入结果";

void handle_chat_completions(const ApiState& state, const httplib::Request& req, httplib::Response& res);
void handle_embeddings(const ApiState& state, const httplib::Request& req, httplib::Response& res);

// "tool_calls", "length" or "stop" for a finished job.
std::string_view finish_reason(const serve::ChatDone& done);

// A choice's "logprobs" member: {"content":[{"bytes","logprob","token","top_logprobs"}],"refusal":null}.
nlohmann::json logprobs_json(const std::vector<llamacpp::TokenLogprob>& tokens);

// The data of the events of one stream, in order, for the items the worker
// sends; every chunk names `model`, the reported name of the serving model.
class ChatChunkStream {
 public:
  ChatChunkStream(std::string id, std::string model, uint64_t created, bool include_usage);
  // The role chunk; sent before anything else.
  std::string role_event();
  // The events one stream item gives ("data: …\n\n" each); sets ended().
  std::string on_item(serve::ChatEvent item);
  // The events when the channel closed without a final item.
  std::string on_closed();
  bool ended() const { return ended_; }

 private:
  nlohmann::json chunk(nlohmann::json delta, nlohmann::json finish) const;
  std::string text_event(const std::string& text) const;
  std::string id_;
  std::string model_;
  uint64_t created_;
  bool include_usage_;
  bool ended_ = false;
  // A text chunk's event around its quoted content.
  std::string text_head_;
  std::string text_tail_;
};

std::string sse_event(std::string_view data);

}  // namespace ardvex::http
