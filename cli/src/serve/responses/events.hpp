// What the Responses route sends back: the response object of a finished
// job, and the named events of a streamed answer.
//
// Invariants: the visible text never includes a leading reasoning block nor
// the white space that opens the answer, and the deltas of a stream join to
// the text of the non-streamed answer of the same output; the message item
// (when there is one) sits at output index 0 and function calls follow in
// the worker's order; a stream ends with completed or incomplete, or with
// exactly one failed event, and yields nothing afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"
#include "serve/anthropic/events.hpp"
#include "serve/responses/sse.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::serve {

// The ids of one answer: the response, its message item, and the start of
// the ids of its function-call items (followed by the call's id).
struct ResponseIds {
  std::string response;
  std::string message;
  std::string call_item_prefix;
};
ResponseIds new_response_ids();

struct VisibleTextTracker {
  std::string received;
  std::size_t emitted = 0;  // bytes of the visible text handed out or skipped
  bool started = false;
};

// The part of the visible answer that `piece` adds; possibly empty.
std::string next_visible_delta(VisibleTextTracker& tracker, std::string_view piece);

// The answer text of everything the job streamed.
std::string response_answer_text(std::string_view collected);

// "incomplete" at the output limit or a full context, else "completed".
std::string_view response_status(uint8_t stop);
nlohmann::json incomplete_details_for(uint8_t stop);

nlohmann::json message_item(const ResponseIds& ids, std::string_view status, const std::string& text);
nlohmann::json function_call_item(const ResponseIds& ids, const protocol::ParsedToolCall& call);

// The response object as every copy of one answer carries it, whatever its
// status: all members of the finished object, with those not known yet null.
// Clients validate each copy, so every copy is built from this one.
nlohmann::json response_object_base(const ResponseIds& ids, const std::string& model, uint64_t created_at,
                                    std::string_view status);

// The finished response object; `output_text` only in the non-streamed answer.
nlohmann::json response_object(const ResponseIds& ids, const ChatDone& done, const std::string& model,
                               nlohmann::json output, uint64_t created_at,
                               const std::optional<std::string>& output_text);

// The message item and function-call items of a finished job.
nlohmann::json response_output(const ResponseIds& ids, const std::string& text, const ChatDone& done);

std::vector<SseEvent> message_item_added_events(const ResponseIds& ids);
// {"response": response_object_base(…, status),"type": name}
SseEvent response_status_event(const ResponseIds& ids, const std::string& model, uint64_t created_at,
                               std::string_view name, std::string_view status);

class ResponseEventStream {
 public:
  // `model` is the reported name of the serving model and `created_at` the
  // answer's created time, both carried by every response object of the
  // stream.
  ResponseEventStream(ResponseIds ids, std::string model, uint64_t created_at);

  // Told the final response object, the answer text and the final item when
  // the stream completes (not when it fails).
  using FinishedHook =
      std::function<void(const nlohmann::json& response, const std::string& text, const ChatDone& done)>;
  void on_finished(FinishedHook hook) { on_finished_ = std::move(hook); }

  std::vector<SseEvent> start();
  std::vector<SseEvent> push(const ChatEvent& event);
  std::vector<SseEvent> closed();
  bool finished() const { return finished_; }

 private:
  std::vector<SseEvent> finish(const ChatDone& done);

  ResponseIds ids_;
  std::string model_;
  uint64_t created_at_;
  VisibleTextTracker tracker_;
  std::string text_;
  bool message_started_ = false;
  bool finished_ = false;
  FinishedHook on_finished_;
};

}  // namespace ardvex::serve
