#include "serve/responses/events.hpp"

#include "ardvex/common/random_id.hpp"
#include "ardvex/protocol/tool_calls.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

// The line breaks a template writes after a reasoning block it closed are
// not the answer's; anything else is kept as generated, so an answer of
// blank lines or an indented first line stays as it is.
std::string_view after_cut_block(std::string_view received, std::string_view visible) {
  if (visible.data() == received.data()) return visible;
  const auto first = visible.find_first_not_of("\r\n");
  return first == std::string_view::npos ? std::string_view() : visible.substr(first);
}

json output_text_part(const std::string& text) {
  return {{"annotations", json::array()}, {"text", text}, {"type", "output_text"}};
}

std::string function_item_id(const ResponseIds& ids, const protocol::ParsedToolCall& call) {
  return ids.call_item_prefix + call.id;
}

json failed_event_object(const ResponseIds& ids, const std::string& model, uint64_t created_at, json error) {
  json response = response_object_base(ids, model, created_at, "failed");
  response["error"] = std::move(error);
  return {{"response", std::move(response)}, {"type", "response.failed"}};
}

json text_event(const ResponseIds& ids, std::string_view type, std::string_view member, json value) {
  json object = {{"content_index", 0}, {"item_id", ids.message}, {"output_index", 0}, {"type", type}};
  object[std::string(member)] = std::move(value);
  return object;
}

}  // namespace

ResponseIds new_response_ids() {
  const std::string answer = generate_random_hex_id();
  return {"resp_" + answer, "msg_" + answer, "fc_" + answer + "_"};
}

std::string next_visible_delta(VisibleTextTracker& tracker, std::string_view piece) {
  tracker.received += piece;
  const auto visible = protocol::text_after_think_block(tracker.received);
  if (!visible || visible->size() <= tracker.emitted) return {};
  std::string_view delta = visible->substr(tracker.emitted);
  tracker.emitted = visible->size();
  if (tracker.started) return std::string(delta);
  delta = after_cut_block(tracker.received, delta);
  if (delta.empty()) return {};
  tracker.started = true;
  return std::string(delta);
}

std::string response_answer_text(std::string_view collected) {
  const auto visible = protocol::text_after_think_block(collected);
  return visible ? std::string(after_cut_block(collected, *visible)) : std::string();
}

std::string_view response_status(uint8_t stop) {
  return stop == 1 || stop == 2 ? "incomplete" : "completed";
}

json incomplete_details_for(uint8_t stop) {
  if (response_status(stop) == "incomplete") return {{"reason", "max_output_tokens"}};
  return nullptr;
}

json message_item(const ResponseIds& ids, std::string_view status, const std::string& text) {
  return {{"content", json::array({output_text_part(text)})},
          {"id", ids.message},
          {"role", "assistant"},
          {"status", status},
          {"type", "message"}};
}

json function_call_item(const ResponseIds& ids, const protocol::ParsedToolCall& call) {
  return {{"arguments", call.arguments}, {"call_id", call.id},    {"id", function_item_id(ids, call)},
          {"name", call.name},           {"status", "completed"}, {"type", "function_call"}};
}

json response_object_base(const ResponseIds& ids, const std::string& model, uint64_t created_at,
                          std::string_view status) {
  return {{"created_at", created_at},
          {"id", ids.response},
          {"incomplete_details", nullptr},
          {"model", model},
          {"object", "response"},
          {"output", json::array()},
          {"status", status},
          {"timings", nullptr},
          {"usage", nullptr}};
}

json response_object(const ResponseIds& ids, const ChatDone& done, const std::string& model, json output,
                     uint64_t created_at, const std::optional<std::string>& output_text) {
  json object = response_object_base(ids, model, created_at, response_status(done.stop));
  object["incomplete_details"] = incomplete_details_for(done.stop);
  object["output"] = std::move(output);
  object["timings"] = generation_timings_json(done.timings);
  object["usage"] = {{"input_tokens", done.prompt_tokens},
                     {"output_tokens", done.completion_tokens},
                     {"total_tokens", done.prompt_tokens + done.completion_tokens}};
  if (output_text) object["output_text"] = *output_text;
  return object;
}

json response_output(const ResponseIds& ids, const std::string& text, const ChatDone& done) {
  auto output = json::array();
  if (!text.empty() || done.tool_calls.empty())
    output.push_back(message_item(ids, response_status(done.stop), text));
  for (const auto& call : done.tool_calls) output.push_back(function_call_item(ids, call));
  return output;
}

std::vector<SseEvent> message_item_added_events(const ResponseIds& ids) {
  return {json_sse_event("response.output_item.added", {{"item",
                                                         {{"content", json::array()},
                                                          {"id", ids.message},
                                                          {"role", "assistant"},
                                                          {"status", "in_progress"},
                                                          {"type", "message"}}},
                                                        {"output_index", 0},
                                                        {"type", "response.output_item.added"}}),
          json_sse_event("response.content_part.added", {{"content_index", 0},
                                                         {"item_id", ids.message},
                                                         {"output_index", 0},
                                                         {"part", {{"text", ""}, {"type", "output_text"}}},
                                                         {"type", "response.content_part.added"}})};
}

SseEvent response_status_event(const ResponseIds& ids, const std::string& model, uint64_t created_at,
                               std::string_view name, std::string_view status) {
  return json_sse_event(name,
                        {{"response", response_object_base(ids, model, created_at, status)}, {"type", name}});
}

ResponseEventStream::ResponseEventStream(ResponseIds ids, std::string model, uint64_t created_at)
    : ids_(std::move(ids)), model_(std::move(model)), created_at_(created_at) {}

std::vector<SseEvent> ResponseEventStream::start() {
  return {response_status_event(ids_, model_, created_at_, "response.created", "in_progress"),
          response_status_event(ids_, model_, created_at_, "response.in_progress", "in_progress")};
}

std::vector<SseEvent> ResponseEventStream::push(const ChatEvent& event) {
  if (finished_ || std::holds_alternative<ChatStarted>(event)) return {};
  if (const auto* text = std::get_if<ChatText>(&event)) {
    std::string delta = next_visible_delta(tracker_, text->text);
    if (delta.empty()) return {};
    std::vector<SseEvent> events;
    if (!message_started_) {
      events = message_item_added_events(ids_);
      message_started_ = true;
    }
    text_ += delta;
    events.push_back(
        json_sse_event("response.output_text.delta",
                       text_event(ids_, "response.output_text.delta", "delta", std::move(delta))));
    return events;
  }
  if (const auto* failure = std::get_if<WorkerError>(&event)) {
    finished_ = true;
    json error = {{"message", failure->message},
                  {"type", failure->bad_request ? "invalid_request_error" : "server_error"}};
    if (failure->code) error["code"] = *failure->code;
    return {json_sse_event("response.failed", failed_event_object(ids_, model_, created_at_, std::move(error)))};
  }
  return finish(std::get<ChatDone>(event));
}

std::vector<SseEvent> ResponseEventStream::closed() {
  if (finished_) return {};
  finished_ = true;
  return {json_sse_event("response.failed",
                         failed_event_object(ids_, model_, created_at_, {{"message", http::kChatIncompleteText}}))};
}

std::vector<SseEvent> ResponseEventStream::finish(const ChatDone& done) {
  finished_ = true;
  const std::string_view status = response_status(done.stop);
  std::vector<SseEvent> events;
  auto output = json::array();
  if (message_started_) {
    events.push_back(json_sse_event("response.output_text.done",
                                    text_event(ids_, "response.output_text.done", "text", text_)));
    events.push_back(
        json_sse_event("response.content_part.done",
                       text_event(ids_, "response.content_part.done", "part", output_text_part(text_))));
    output.push_back(message_item(ids_, status, text_));
    events.push_back(json_sse_event(
        "response.output_item.done",
        {{"item", output.back()}, {"output_index", 0}, {"type", "response.output_item.done"}}));
  }
  for (const auto& call : done.tool_calls) {
    const std::size_t index = output.size();
    const std::string item_id = function_item_id(ids_, call);
    events.push_back(json_sse_event("response.output_item.added", {{"item",
                                                                    {{"arguments", ""},
                                                                     {"call_id", call.id},
                                                                     {"id", item_id},
                                                                     {"name", call.name},
                                                                     {"type", "function_call"}}},
                                                                   {"output_index", index},
                                                                   {"type", "response.output_item.added"}}));
    events.push_back(json_sse_event("response.function_call_arguments.delta",
                                    {{"delta", call.arguments},
                                     {"item_id", item_id},
                                     {"output_index", index},
                                     {"type", "response.function_call_arguments.delta"}}));
    events.push_back(json_sse_event("response.function_call_arguments.done",
                                    {{"arguments", call.arguments},
                                     {"item_id", item_id},
                                     {"output_index", index},
                                     {"type", "response.function_call_arguments.done"}}));
    output.push_back(function_call_item(ids_, call));
    events.push_back(json_sse_event(
        "response.output_item.done",
        {{"item", output.back()}, {"output_index", index}, {"type", "response.output_item.done"}}));
  }
  if (output.empty()) {
    events = message_item_added_events(ids_);
    output.push_back(message_item(ids_, status, ""));
    events.push_back(json_sse_event(
        "response.output_item.done",
        {{"item", output.back()}, {"output_index", 0}, {"type", "response.output_item.done"}}));
  }
  const std::string name = status == "completed" ? "response.completed" : "response.incomplete";
  json response = response_object(ids_, done, model_, std::move(output), created_at_, std::nullopt);
  if (on_finished_) on_finished_(response, text_, done);
  events.push_back(json_sse_event(name, {{"response", std::move(response)}, {"type", name}}));
  return events;
}

}  // namespace ardvex::serve
