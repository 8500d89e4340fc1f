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

void failed_job(httplib::Response& res, const WorkerError& failure) {
  std::optional<std::string_view> code;
  if (failure.code) code = *failure.code;
  http::openai_error_response_with_code(res, failure.bad_request ? 400 : 500, failure.message, code);
}

}  // namespace

void handle_responses(const http::ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_route_body<records::responses::ResponsesRequest>(req);
  if (!body) return http::openai_error_response(res, 400, body.error());
  auto& request = *body;
  if (auto refusal = request.model ? model_name_refusal(*request.model) : std::nullopt) {
    return http::openai_error_response(res, 400, *refusal);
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
  ChatJob job;
  job.controls = std::move(*controls);
  job.messages = std::move(*messages);
  job.params = resolve_chat_generation_params(*state.directory, state.settings.get(), request.model, wanted);
  job.options.tools = http::tools_to_function_tools(request.tools, "parameters");
  job.options.enable_thinking = job.params.enable_thinking;
  job.model = request.model;
  job.stream = std::move(sender);
  JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) return http::openai_error_response(res, 500, http::kBackendUnavailableText);

  auto directory = state.directory;
  ModelNamer name_model = [directory](std::string_view served) {
    return http::canonical_model_id(*directory, served);
  };
  const ClientGone client_gone = req.is_connection_closed;
  if (request.stream) {
    // The status waits for the job's first item: a refusal before generation
    // gets the status and body of the non-streamed request.
    ChatWait first = wait_for_chat_item(receiver, client_gone);
    if (std::holds_alternative<ClientLeft>(first)) return;
    if (std::holds_alternative<ChannelEnded>(first)) {
      return http::openai_error_response(res, 500, http::kChatIncompleteText);
    }
    auto& item = std::get<ChatEvent>(first);
    if (const auto* failure = std::get_if<WorkerError>(&item)) return failed_job(res, *failure);
    return answer_event_stream(
        res, std::move(receiver), std::move(item),
        ResponseEventStream(new_response_ids(), std::move(name_model), [] { return http::unix_now_secs(); }));
  }
  ChatAnswer answer = collect_chat_answer(receiver, client_gone);
  if (const auto* whole = std::get_if<CollectedChat>(&answer)) {
    const std::string text = response_answer_text(whole->text);
    const ResponseIds ids = new_response_ids();
    return http::json_response(
        res, 200,
        response_object(ids, whole->done, name_model(whole->done.model),
                        response_output(ids, text, whole->done), http::unix_now_secs(), text));
  }
  if (const auto* failure = std::get_if<WorkerError>(&answer)) return failed_job(res, *failure);
  if (std::holds_alternative<ChannelEnded>(answer))
    http::openai_error_response(res, 500, http::kChatIncompleteText);
}

void refuse_stored_response(std::string_view id, httplib::Response& res) {
  http::openai_error_response(res, 400,
                              fmt::format("无法读取或删除回答 {}：服务不保存回答（不支持 store）", id));
}

}  // namespace ardvex::serve
