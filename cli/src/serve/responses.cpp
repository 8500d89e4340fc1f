#include "serve/responses.hpp"

#include <fmt/format.h>

#include "serve/anthropic/body.hpp"
#include "serve/http/chat_controls.hpp"
#include "serve/http/chat_wait.hpp"
#include "serve/http/error.hpp"
#include "serve/http/model_name.hpp"
#include "serve/http/request_image.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/responses/convert.hpp"
#include "serve/responses/events.hpp"
#include "serve/responses/stream.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kInputItemsRefusedText =
    "GET /v1/responses/{}/input_items 不受支持：回答保留着，但它的输入项不单独列出（可用 GET "
    "/v1/responses/{} "
    "读取回答）";
constexpr std::string_view kKeptOnlyInMemory = "回答只在服务内存中保留最近的一部分，服务重启后不再保留";

// What a later turn continues from this one: the conversation it saw (its
// instructions aside) and its answer.
http::StoredResponse kept_turn(std::vector<protocol::ChatMessage> conversation, nlohmann::json object,
                               const std::string& text, const ChatDone& done) {
  protocol::ChatMessage answer{.role = "assistant", .content = text};
  answer.tool_calls = done.tool_calls;
  conversation.push_back(std::move(answer));
  return {std::move(conversation), std::move(object)};
}

// 400 when a request's `member` names it, 404 when the id is the path's.
void unknown_response(httplib::Response& res, std::string_view member, std::string_view id) {
  const int status = member.empty() ? 404 : 400;
  const std::string what =
      member.empty() ? fmt::format("回答 {} 不存在", id) : fmt::format("{} 所指的回答 {} 不存在", member, id);
  http::openai_error_response(res, status, fmt::format("{}（{}）", what, kKeptOnlyInMemory));
}

// Put before the worker's account of an input that does not fit when the
// request asked for it to be cut to fit: nothing here drops earlier items.
constexpr std::string_view kTruncationAutoRefusedText =
    "truncation=auto 放不下这段输入：这里不会丢弃较早的对话项来让输入放进上下文，请缩短 input "
    "或开始新的对话。";

void failed_job(httplib::Response& res, const WorkerError& failure, bool truncation_auto) {
  std::optional<std::string_view> code;
  if (failure.code) code = *failure.code;
  const bool did_not_fit = failure.code == std::optional<std::string>(kInputTooLargeCode);
  const std::string message = truncation_auto && did_not_fit
                                  ? std::string(kTruncationAutoRefusedText) + failure.message
                                  : failure.message;
  http::openai_error_response_with_code(res, failure.bad_request ? 400 : 500, message, code);
}

}  // namespace

void handle_responses(const http::ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_route_body<records::responses::ResponsesRequest>(req);
  if (!body) return http::openai_error_response(res, 400, body.error());
  auto& request = *body;
  if (auto refusal = request.model ? model_name_refusal(*request.model) : std::nullopt) {
    return http::openai_error_response(res, 400, *refusal);
  }
  std::vector<protocol::ChatMessage> conversation;  // the earlier turns, then this one's input
  if (request.previous_response_id) {
    auto earlier = state.responses->get(*request.previous_response_id);
    if (!earlier) return unknown_response(res, "previous_response_id", *request.previous_response_id);
    conversation = std::move(earlier->conversation);
  }
  // Pictures a model cannot see are refused before any of them is decoded.
  if (has_input_image(request)) {
    if (auto refusal = http::image_ability_refusal(state, request.model)) {
      return http::openai_error_response(res, 400, *refusal);
    }
  }
  auto messages = responses_input_to_messages(
      request, [](std::string_view url) { return http::parse_image_data_url(url); });
  if (!messages) {
    return http::image_error_response(res, messages.error());
  }
  if (input_is_empty(*messages)) return http::openai_error_response(res, 400, kInputEmptyText);
  auto controls = http::responses_controls(request);
  if (!controls) return http::openai_error_response(res, 400, controls.error());
  auto [sender, receiver] = make_channel<ChatEvent>(0);

  RequestParams wanted;
  if (request.max_output_tokens != uint64_t{0}) wanted.max_tokens = request.max_output_tokens;
  wanted.temperature = request.temperature;
  wanted.top_p = request.top_p;
  wanted.top_k = http::request_top_k(request.top_k);
  ChatJob job;
  job.controls = std::move(*controls);
  // The instructions stay first; this turn's input follows the earlier turns.
  const auto own = messages->begin() + (has_instructions(request) ? 1 : 0);
  conversation.insert(conversation.end(), own, messages->end());
  messages->erase(own, messages->end());
  messages->insert(messages->end(), conversation.begin(), conversation.end());
  job.messages = std::move(*messages);
  job.params = resolve_chat_generation_params(*state.directory, state.settings.get(), request.model, wanted);
  job.options.tools = http::tools_to_function_tools(request.tools, "parameters");
  job.options.enable_thinking = job.params.enable_thinking;
  job.model = request.model;
  job.stream = std::move(sender);
  JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) return http::openai_error_response(res, 500, http::kBackendUnavailableText);

  const ClientGone client_gone = req.is_connection_closed;
  // Kept unless the client says not to, as the Responses API does.
  const bool keep = request.store.value_or(true);
  const bool truncation_auto = request.truncation == std::optional<std::string>("auto");
  if (request.stream) {
    // The status waits for the job's first item: a refusal before generation
    // gets the status and body of the non-streamed request.
    ChatWait first = wait_for_chat_item(receiver, client_gone);
    if (std::holds_alternative<ClientLeft>(first)) return;
    if (std::holds_alternative<ChannelEnded>(first)) {
      return http::openai_error_response(res, 500, http::kChatIncompleteText);
    }
    auto& item = std::get<ChatEvent>(first);
    if (const auto* failure = std::get_if<WorkerError>(&item))
      return failed_job(res, *failure, truncation_auto);
    const ResponseIds ids = new_response_ids();
    ResponseEventStream events(ids, http::streamed_model_name(*state.directory, item, request.model),
                               http::unix_now_secs());
    if (keep) {
      events.on_finished(
          [responses = state.responses, id = ids.response, conversation = std::move(conversation)](
              const nlohmann::json& object, const std::string& text, const ChatDone& done) {
            responses->put(id, kept_turn(conversation, object, text, done));
          });
    }
    return answer_event_stream(res, std::move(receiver), std::move(item), std::move(events));
  }
  ChatAnswer answer = collect_chat_answer(receiver, client_gone);
  if (const auto* whole = std::get_if<CollectedChat>(&answer)) {
    const std::string text = response_answer_text(whole->text);
    const ResponseIds ids = new_response_ids();
    nlohmann::json object =
        response_object(ids, whole->done, http::canonical_model_id(*state.directory, whole->done.model),
                        response_output(ids, text, whole->done), http::unix_now_secs(), text);
    if (keep)
      state.responses->put(ids.response, kept_turn(std::move(conversation), object, text, whole->done));
    return http::json_response(res, 200, object);
  }
  if (const auto* failure = std::get_if<WorkerError>(&answer))
    return failed_job(res, *failure, truncation_auto);
  if (std::holds_alternative<ChannelEnded>(answer))
    http::openai_error_response(res, 500, http::kChatIncompleteText);
}

void get_stored_response(const http::ApiState& state, std::string_view id, httplib::Response& res) {
  auto kept = state.responses->get(id);
  if (!kept) return unknown_response(res, {}, id);
  http::json_response(res, 200, kept->object);
}

void stored_response_input_items(const http::ApiState& state, std::string_view id, httplib::Response& res) {
  if (!state.responses->get(id)) return unknown_response(res, {}, id);
  http::openai_error_response(res, 400, fmt::format(fmt::runtime(kInputItemsRefusedText), id, id));
}

void delete_stored_response(const http::ApiState& state, std::string_view id, httplib::Response& res) {
  if (!state.responses->erase(id)) return unknown_response(res, {}, id);
  http::json_response(res, 200, {{"deleted", true}, {"id", std::string(id)}, {"object", "response"}});
}

}  // namespace ardvex::serve
