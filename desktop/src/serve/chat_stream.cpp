#include "serve/chat_stream.hpp"

#include <algorithm>

#include "ardvex/common/http_client.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/account_queries.hpp"
#include "serve/engine_health.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::size_t kErrorReplyLimit = 64 * 1024;

std::string chat_body(const ChatStreamCall& call) {
  nlohmann::ordered_json body;
  body["model"] = call.model;
  body["messages"] = build_chat_messages_json(call.turns);
  body["stream"] = true;
  if (call.max_tokens) body["max_tokens"] = *call.max_tokens;
  return body.dump();
}

const std::string* string_at(const nlohmann::json& value, const char* pointer) {
  const nlohmann::json::json_pointer at(pointer);
  if (!value.contains(at)) return nullptr;
  return value.at(at).get_ptr<const std::string*>();
}

}  // namespace

bool ChatStreamReader::feed(std::string_view bytes) {
  if (ended_) return false;
  pending_.append(bytes);
  std::size_t from = 0;
  for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', from)) {
    std::string_view line(pending_.data() + from, nl - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    from = nl + 1;
    read_line(line);
    if (ended_) return false;
  }
  pending_.erase(0, from);
  if (pending_.size() > kChatStreamLineLimit) {
    finish_early();
    return false;
  }
  return true;
}

void ChatStreamReader::finish_early() {
  if (ended_) return;
  emit_last(ChatStreamError{
      std::string(translate_ui_key(got_content_ ? "serve.err.interrupted" : "serve.err.slow"))});
}

void ChatStreamReader::emit_last(ChatStreamEvent event) {
  ended_ = true;
  pending_.clear();
  sink_(std::move(event));
}

void ChatStreamReader::read_line(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("data:")) return;
  if (!is_valid_utf8(line)) {
    finish_early();
    return;
  }
  const std::string_view data = trim_unicode_ws(line.substr(5));
  if (data == "[DONE]") {
    emit_last(ChatStreamDone{timings_, model_, finish_reason_ == "length"});
    return;
  }
  const auto chunk = nlohmann::json::parse(data, nullptr, false);
  if (chunk.is_discarded()) return;
  if (const std::string* message = string_at(chunk, "/error/message")) {
    emit_last(ChatStreamError{*message});
    return;
  }
  if (!model_) {
    if (const std::string* model = string_at(chunk, "/model")) model_ = *model;
  }
  if (const std::string* reason = string_at(chunk, "/choices/0/finish_reason")) finish_reason_ = *reason;
  if (auto timings = parse_response_timings(chunk)) timings_ = *timings;
  if (const std::string* content = string_at(chunk, "/choices/0/delta/content");
      content && !content->empty()) {
    got_content_ = true;
    sink_(ChatStreamDelta{*content});
  }
}

void stream_chat_completion_at(std::uint16_t port, const ChatStreamCall& call, const ChatStreamSink& sink) {
  http::AgentSettings settings;
  settings.connect_timeout = std::chrono::seconds(5);
  settings.stall_timeout = std::chrono::seconds(120);
  settings.total_timeout = std::chrono::milliseconds(0);
  settings.max_redirects = 0;
  settings.use_env_proxy = false;
  http::Session session(settings);
  http::Request request;
  request.url = engine_url(port, "/v1/chat/completions");
  request.headers = {{"Authorization", engine_authorization_value()}, {"Content-Type", "application/json"}};
  request.body = chat_body(call);

  ChatStreamReader reader(sink);
  long status = 0;
  std::string refusal;  // the body of a reply with status 400 or more
  http::ReplyHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> std::optional<std::string> {
    status = head.status;
    return std::nullopt;
  };
  handlers.on_body = [&](std::string_view bytes) -> std::optional<std::string> {
    if (status >= 400) {
      refusal.append(bytes.substr(0, kErrorReplyLimit - std::min(kErrorReplyLimit, refusal.size())));
      return std::nullopt;
    }
    if (reader.feed(bytes)) return std::nullopt;
    return "stream ended";
  };
  handlers.cancel = call.stop;
  const auto head = session.send(request, handlers);
  if (reader.ended() || (call.stop != nullptr && call.stop->load())) return;
  if (status >= 400) {
    sink(ChatStreamError{engine_http_error(static_cast<std::uint16_t>(status), refusal).message.text()});
    return;
  }
  // A failure after the reply began is a broken stream, not a dead engine.
  if (head || status > 0) {
    reader.finish_early();
    return;
  }
  sink(ChatStreamError{engine_transport_failure_text(port)});
}

}  // namespace ardvex::desktop
