#include "serve/http/error.hpp"
#include "serve/openai.hpp"
#include "serve/http/route_helpers.hpp"

namespace ardvex::http {

std::string sse_event(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  out += "data: ";
  out += data;
  out += "\n\n";
  return out;
}

std::string_view finish_reason(const serve::ChatDone& done) {
  if (!done.tool_calls.empty()) return "tool_calls";
  if (done.stop == 1 || done.stop == 2) return "length";
  return "stop";
}

ChatChunkStream::ChatChunkStream(std::string announced_model, uint64_t created, bool include_usage,
                                 std::shared_ptr<const serve::ModelDirectory> directory)
    : announced_(std::move(announced_model)),
      created_(created),
      include_usage_(include_usage),
      directory_(std::move(directory)) {}

nlohmann::json ChatChunkStream::chunk(std::string_view model, nlohmann::json delta,
                                      nlohmann::json finish) const {
  nlohmann::json c = {
      {"choices", nlohmann::json::array(
                      {{{"delta", std::move(delta)}, {"finish_reason", std::move(finish)}, {"index", 0}}})},
      {"created", created_},
      {"id", kCompletionId},
      {"model", model},
      {"object", "chat.completion.chunk"}};
  if (include_usage_) c["usage"] = nullptr;
  return c;
}

namespace {
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string ChatChunkStream::role_event() {
  return sse_event(dump(chunk(announced_, {{"role", "assistant"}}, nullptr)));
}

std::string ChatChunkStream::on_item(serve::ChatEvent item) {
  if (ended_ || std::holds_alternative<serve::ChatStarted>(item)) return {};
  if (auto* text = std::get_if<serve::ChatText>(&item)) {
    return sse_event(dump(chunk(announced_, {{"content", std::move(text->text)}}, nullptr)));
  }
  ended_ = true;
  if (auto* failed = std::get_if<serve::WorkerError>(&item)) {
    const int status = failed->bad_request ? 400 : 500;
    std::optional<std::string_view> code;
    if (failed->code) code = *failed->code;
    return sse_event(dump(openai_error_body(status, failed->message, code)));
  }
  const auto& done = std::get<serve::ChatDone>(item);
  const std::string serving = canonical_model_id(*directory_, done.model);
  std::string out;
  if (!done.tool_calls.empty()) {
    out += sse_event(dump(chunk(serving, {{"tool_calls", tool_calls_to_json(done.tool_calls)}}, nullptr)));
  }
  nlohmann::json finish = chunk(serving, nlohmann::json::object(), finish_reason(done));
  finish["timings"] = serve::generation_timings_json(done.timings);
  out += sse_event(dump(finish));
  if (include_usage_) {
    nlohmann::json usage = {{"choices", nlohmann::json::array()},
                            {"created", created_},
                            {"id", kCompletionId},
                            {"model", serving},
                            {"object", "chat.completion.chunk"},
                            {"usage",
                             {{"completion_tokens", done.completion_tokens},
                              {"prompt_tokens", done.prompt_tokens},
                              {"total_tokens", done.prompt_tokens + done.completion_tokens}}}};
    out += sse_event(dump(usage));
  }
  out += sse_event("[DONE]");
  return out;
}

std::string ChatChunkStream::on_closed() {
  if (ended_) return {};
  ended_ = true;
  return sse_event(dump(openai_error_body(500, kChatIncompleteText, std::nullopt)));
}

}  // namespace ardvex::http
