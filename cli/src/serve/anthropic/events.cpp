#include "serve/anthropic/events.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

constexpr uint8_t kStopOutputLimit = 1;
constexpr uint8_t kStopContextFull = 2;

json usage_json(const ChatDone& done) {
  return {{"input_tokens", done.prompt_tokens}, {"output_tokens", done.completion_tokens}};
}

// Arguments that are not a JSON object become an empty object; an object
// keeps the order the model wrote its members in.
nlohmann::ordered_json input_object(const std::string& arguments) {
  auto parsed = nlohmann::ordered_json::parse(arguments, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

json error_event_object(std::string_view type, std::string_view message,
                        const std::optional<std::string>& code) {
  return anthropic_error_body(type, message, code);
}

SseEvent text_block_start() {
  return json_sse_event("content_block_start", {{"type", "content_block_start"},
                                                {"index", 0},
                                                {"content_block", {{"type", "text"}, {"text", ""}}}});
}

}  // namespace

json anthropic_error_body(std::string_view type, std::string_view message,
                          const std::optional<std::string>& code) {
  json inner = {{"type", type}, {"message", message}};
  if (code) inner["code"] = *code;
  return {{"type", "error"}, {"error", std::move(inner)}};
}

std::string_view worker_error_type(const WorkerError& error) {
  return error.bad_request ? kInvalidRequestType : kApiErrorType;
}

std::string_view message_stop_reason(const ChatDone& done) {
  if (!done.tool_calls.empty()) return "tool_use";
  if (done.stop_sequence) return "stop_sequence";
  if (done.stop == kStopOutputLimit || done.stop == kStopContextFull) return "max_tokens";
  return "end_turn";
}

json stop_sequence_json(const ChatDone& done) {
  return done.stop_sequence ? json(*done.stop_sequence) : json(nullptr);
}

nlohmann::ordered_json message_answer_body(const std::string& id, const std::string& text,
                                           const ChatDone& done, const std::string& model) {
  // Members by name, as in every other body; only a call's input keeps its own order.
  auto content = nlohmann::ordered_json::array();
  if (!text.empty() || done.tool_calls.empty()) content.push_back({{"text", text}, {"type", "text"}});
  for (const auto& call : done.tool_calls) {
    content.push_back({{"id", call.id},
                       {"input", input_object(call.arguments)},
                       {"name", call.name},
                       {"type", "tool_use"}});
  }
  return {{"content", std::move(content)},
          {"id", id},
          {"model", model},
          {"role", "assistant"},
          {"stop_reason", message_stop_reason(done)},
          {"stop_sequence", stop_sequence_json(done)},
          {"timings", generation_timings_json(done.timings)},
          {"type", "message"},
          {"usage", usage_json(done)}};
}

MessageEventStream::MessageEventStream(std::string id, std::string model, uint64_t input_tokens)
    : id_(std::move(id)), model_(std::move(model)), input_tokens_(input_tokens) {}

std::vector<SseEvent> MessageEventStream::start() {
  json message = {
      {"id", id_},                {"type", "message"},
      {"role", "assistant"},      {"content", json::array()},
      {"model", model_},          {"stop_reason", nullptr},
      {"stop_sequence", nullptr}, {"usage", {{"input_tokens", input_tokens_}, {"output_tokens", 0}}}};
  return {json_sse_event("message_start", {{"type", "message_start"}, {"message", std::move(message)}})};
}

std::vector<SseEvent> MessageEventStream::push(const ChatEvent& event) {
  if (finished_ || std::holds_alternative<ChatStarted>(event)) return {};
  if (const auto* text = std::get_if<ChatText>(&event)) {
    // An answer that only calls tools has no text block, as the whole answer has none.
    if (text->text.empty() && !text_open_) return {};
    std::vector<SseEvent> events;
    if (!text_open_) {
      events.push_back(text_block_start());
      text_open_ = true;
    }
    events.push_back(
        json_sse_event("content_block_delta", {{"type", "content_block_delta"},
                                               {"index", 0},
                                               {"delta", {{"type", "text_delta"}, {"text", text->text}}}}));
    return events;
  }
  if (const auto* failure = std::get_if<WorkerError>(&event)) {
    finished_ = true;
    return {json_sse_event("error",
                           error_event_object(worker_error_type(*failure), failure->message, failure->code))};
  }
  return finish(std::get<ChatDone>(event));
}

std::vector<SseEvent> MessageEventStream::closed() {
  if (finished_) return {};
  finished_ = true;
  return {
      json_sse_event("error", error_event_object(kApiErrorType, http::kChatIncompleteText, std::nullopt))};
}

std::vector<SseEvent> MessageEventStream::finish(const ChatDone& done) {
  finished_ = true;
  std::vector<SseEvent> events;
  if (!text_open_ && done.tool_calls.empty()) events.push_back(text_block_start());
  std::size_t index = 0;
  if (text_open_ || done.tool_calls.empty()) {
    events.push_back(json_sse_event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
    index = 1;
  }
  for (const auto& call : done.tool_calls) {
    events.push_back(json_sse_event(
        "content_block_start",
        {{"type", "content_block_start"},
         {"index", index},
         {"content_block",
          {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", json::object()}}}}));
    // The arguments go out whole, as generated, even when they are not an object.
    events.push_back(
        json_sse_event("content_block_delta",
                       {{"type", "content_block_delta"},
                        {"index", index},
                        {"delta", {{"type", "input_json_delta"}, {"partial_json", call.arguments}}}}));
    events.push_back(
        json_sse_event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  events.push_back(json_sse_event(
      "message_delta", {{"type", "message_delta"},
                        {"delta", {{"stop_reason", message_stop_reason(done)}, {"stop_sequence", stop_sequence_json(done)}}},
                        {"usage", usage_json(done)},
                        {"timings", generation_timings_json(done.timings)},
                        {"model", model_}}));
  events.push_back(json_sse_event("message_stop", {{"type", "message_stop"}}));
  return events;
}

}  // namespace ardvex::serve
