#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/http/error.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/openai.hpp"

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

namespace {

nlohmann::json token_json(const std::string& bytes, float logprob) {
  nlohmann::json raw = nlohmann::json::array();
  for (const char c : bytes) raw.push_back(static_cast<unsigned char>(c));
  return {{"bytes", std::move(raw)}, {"logprob", logprob}, {"token", to_valid_utf8(bytes)}};
}

}  // namespace

nlohmann::json logprobs_json(const std::vector<llamacpp::TokenLogprob>& tokens) {
  nlohmann::json content = nlohmann::json::array();
  for (const auto& token : tokens) {
    nlohmann::json entry = token_json(token.bytes, token.logprob);
    entry["top_logprobs"] = nlohmann::json::array();
    for (const auto& [bytes, logprob] : token.top) entry["top_logprobs"].push_back(token_json(bytes, logprob));
    content.push_back(std::move(entry));
  }
  return {{"content", std::move(content)}, {"refusal", nullptr}};
}

namespace {
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
constexpr std::string_view kEmptyContent = R"("content":"")";
}  // namespace

ChatChunkStream::ChatChunkStream(std::string id, std::string model, uint64_t created, bool include_usage)
    : id_(std::move(id)), model_(std::move(model)), created_(created), include_usage_(include_usage) {
  // A text chunk differs from the next only in its content: the event
  // around it is rendered once, and each text is escaped into place.
  const std::string empty = dump(chunk({{"content", ""}}, nullptr));
  const size_t at = empty.find(kEmptyContent);  // "choices" sorts first, before the model's name
  const size_t quote = at + kEmptyContent.size() - 2;
  text_head_ = "data: " + empty.substr(0, quote);
  text_tail_ = empty.substr(quote + 2) + "\n\n";
}

nlohmann::json ChatChunkStream::chunk(nlohmann::json delta, nlohmann::json finish) const {
  nlohmann::json c = {
      {"choices", nlohmann::json::array(
                      {{{"delta", std::move(delta)}, {"finish_reason", std::move(finish)}, {"index", 0}}})},
      {"created", created_},
      {"id", id_},
      {"model", model_},
      {"object", "chat.completion.chunk"}};
  if (include_usage_) c["usage"] = nullptr;
  return c;
}

std::string ChatChunkStream::text_event(const std::string& text) const {
  // The JSON quoting of valid UTF-8 is the one the dump writes; anything
  // else takes the dump's own repair.
  if (!is_valid_utf8(text)) return sse_event(dump(chunk({{"content", text}}, nullptr)));
  std::string out;
  out.reserve(text_head_.size() + text.size() + 2 + text_tail_.size() + 16);
  out += text_head_;
  append_quoted(out, text, QuoteStyle::Json);
  out += text_tail_;
  return out;
}

std::string ChatChunkStream::role_event() {
  return sse_event(dump(chunk({{"role", "assistant"}}, nullptr)));
}

std::string ChatChunkStream::on_item(serve::ChatEvent item) {
  if (ended_ || std::holds_alternative<serve::ChatStarted>(item)) return {};
  if (auto* text = std::get_if<serve::ChatText>(&item)) {
    return text_event(text->text);
  }
  ended_ = true;
  if (auto* failed = std::get_if<serve::WorkerError>(&item)) {
    const int status = failed->bad_request ? 400 : 500;
    std::optional<std::string_view> code;
    if (failed->code) code = *failed->code;
    return sse_event(dump(openai_error_body(status, failed->message, code)));
  }
  const auto& done = std::get<serve::ChatDone>(item);
  std::string out;
  if (!done.tool_calls.empty()) {
    out += sse_event(dump(chunk({{"tool_calls", tool_calls_to_json(done.tool_calls)}}, nullptr)));
  }
  nlohmann::json finish = chunk(nlohmann::json::object(), finish_reason(done));
  // A stream gives all the answer's token log-probabilities with its end.
  if (done.logprobs) finish["choices"][0]["logprobs"] = logprobs_json(*done.logprobs);
  finish["timings"] = serve::generation_timings_json(done.timings);
  out += sse_event(dump(finish));
  if (include_usage_) {
    nlohmann::json usage = {{"choices", nlohmann::json::array()},
                            {"created", created_},
                            {"id", id_},
                            {"model", model_},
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
