#include "serve/anthropic.hpp"

#include <fmt/format.h>

#include "serve/anthropic/body.hpp"
#include "serve/anthropic/convert.hpp"
#include "serve/anthropic/events.hpp"
#include "serve/http/chat_controls.hpp"
#include "serve/http/chat_wait.hpp"
#include "serve/http/error.hpp"
#include "serve/http/model_name.hpp"
#include "serve/http/request_image.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/responses.hpp"
#include "serve/responses/stream.hpp"
#include "serve/runner.hpp"

namespace ardvex::serve {
namespace {

using records::anthropic::MessagesRequest;

void anthropic_error_response(httplib::Response& res, int status, std::string_view type,
                              std::string_view message,
                              const std::optional<std::string>& code = std::nullopt) {
  http::json_response(res, status, anthropic_error_body(type, message, code));
}

void bad_request(httplib::Response& res, std::string_view message) {
  anthropic_error_response(res, 400, kInvalidRequestType, message);
}

void failed_job(httplib::Response& res, const WorkerError& error) {
  anthropic_error_response(res, error.bad_request ? 400 : 500, worker_error_type(error), error.message,
                           error.code);
}

// The request's conversation with its pictures read and checked, or nothing
// when the refusal has been answered. Pictures a model cannot see are refused
// before any of them is decoded.
std::optional<std::vector<protocol::ChatMessage>> job_messages(const http::ApiState& state,
                                                               const MessagesRequest& request,
                                                               httplib::Response& res) {
  if (auto refusal = request.model ? model_name_refusal(*request.model) : std::nullopt) {
    bad_request(res, *refusal);
    return std::nullopt;
  }
  if (has_image_block(request)) {
    if (auto refusal = http::image_ability_refusal(state, request.model)) {
      bad_request(res, *refusal);
      return std::nullopt;
    }
  }
  auto messages = messages_to_job_messages(
      request, [](std::string_view data) { return http::decode_base64_image(data); });
  if (!messages) {
    if (http::image_error_status(messages.error()) == 503) {
      anthropic_error_response(res, 503, kApiErrorType, messages.error());
      http::set_busy_retry_after(res);
    } else {
      bad_request(res, messages.error());
    }
    return std::nullopt;
  }
  return std::move(*messages);
}

}  // namespace

void handle_messages(const http::ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_route_body<MessagesRequest>(req);
  if (!body) return bad_request(res, body.error());
  MessagesRequest& request = *body;
  auto messages = job_messages(state, request, res);
  if (!messages) return;
  if (request.max_tokens == uint64_t{0}) return bad_request(res, kMaxTokensZeroText);
  if (messages->empty()) return bad_request(res, kNoUsableContentText);
  auto controls = http::messages_controls(request);
  if (!controls) return bad_request(res, controls.error());

  RequestParams wanted;
  wanted.max_tokens = request.max_tokens;
  wanted.temperature = request.temperature;
  wanted.top_p = request.top_p;
  wanted.top_k = http::request_top_k(request.top_k);
  wanted.enable_thinking = thinking_switch(request.thinking);
  ChatJob job;
  job.controls = std::move(*controls);
  job.messages = std::move(*messages);
  job.params = resolve_chat_generation_params(*state.directory, state.settings.get(), request.model, wanted);
  job.options.tools = http::tools_to_function_tools(request.tools, "input_schema");
  job.options.enable_thinking = job.params.enable_thinking;
  job.model = request.model;
  auto [sender, receiver] = make_channel<ChatEvent>(0);
  job.stream = std::move(sender);
  JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) {
    return anthropic_error_response(res, 500, kApiErrorType, http::kBackendUnavailableText);
  }

  const ClientGone client_gone = req.is_connection_closed;
  if (request.stream) {
    // The status waits for the job's first item: a refusal before generation
    // gets the status and body of the non-streamed request.
    ChatWait first = wait_for_chat_item(receiver, client_gone);
    if (std::holds_alternative<ClientLeft>(first)) return;
    if (std::holds_alternative<ChannelEnded>(first)) {
      return anthropic_error_response(res, 500, kApiErrorType, http::kChatIncompleteText);
    }
    auto& item = std::get<ChatEvent>(first);
    if (const auto* failure = std::get_if<WorkerError>(&item)) return failed_job(res, *failure);
    MessageEventStream events(http::new_answer_id(kMessageIdPrefix),
                              http::streamed_model_name(*state.directory, item, request.model),
                              prompt_tokens_of(item).value_or(0));
    return answer_event_stream(res, std::move(receiver), std::move(item), std::move(events));
  }
  ChatAnswer answer = collect_chat_answer(receiver, client_gone);
  if (const auto* whole = std::get_if<CollectedChat>(&answer)) {
    return http::ordered_json_response(
        res, 200,
        message_answer_body(http::new_answer_id(kMessageIdPrefix), whole->text, whole->done,
                            http::canonical_model_id(*state.directory, whole->done.model)));
  }
  if (const auto* failure = std::get_if<WorkerError>(&answer)) return failed_job(res, *failure);
  if (std::holds_alternative<ChannelEnded>(answer)) {
    anthropic_error_response(res, 500, kApiErrorType, http::kChatIncompleteText);
  }
}

void handle_count_tokens(const http::ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_route_body<MessagesRequest>(req);
  if (!body) return bad_request(res, body.error());
  const MessagesRequest& request = *body;
  // Refused before any picture is read, even one whose source is broken.
  if (has_image_block(request)) return bad_request(res, kCountTokensImageText);
  if (auto refusal = http::tool_kind_refusal(request.tools, http::ToolStyle::Anthropic)) {
    return bad_request(res, *refusal);
  }
  auto messages = job_messages(state, request, res);
  if (!messages) return;

  auto [reply, answer] = make_oneshot<WorkerReply<uint64_t>>();
  CountTokensJob job;
  job.messages = std::move(*messages);
  job.options.tools = http::tools_to_function_tools(request.tools, "input_schema");
  job.options.enable_thinking = thinking_switch(request.thinking);
  job.model = request.model;
  job.reply = std::move(reply);
  JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) {
    return anthropic_error_response(res, 500, kApiErrorType, http::kBackendUnavailableText);
  }
  auto count = answer.recv();
  if (!count) return anthropic_error_response(res, 500, kApiErrorType, kBackendNoReplyText);
  if (!*count) return failed_job(res, count->error());
  http::json_response(res, 200, {{"input_tokens", **count}});
}

void add_messages_handlers(RunnerHandlers& handlers, std::shared_ptr<const http::ApiState> state) {
  handlers["POST /v1/messages"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_messages(*state, req, res);
  };
  handlers["POST /v1/messages/count_tokens"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_count_tokens(*state, req, res);
  };
  handlers["POST /v1/responses"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_responses(*state, req, res);
  };
  handlers[fmt::format("GET {}", kResponseByIdPath)] = [state](const httplib::Request& req,
                                                               httplib::Response& res) {
    get_stored_response(*state, req.matches[1].str(), res);
  };
  handlers[fmt::format("DELETE {}", kResponseByIdPath)] = [state](const httplib::Request& req,
                                                                  httplib::Response& res) {
    delete_stored_response(*state, req.matches[1].str(), res);
  };
  handlers[fmt::format("GET {}", kResponseInputItemsPath)] = [state](const httplib::Request& req,
                                                                     httplib::Response& res) {
    stored_response_input_items(*state, req.matches[1].str(), res);
  };
}

}  // namespace ardvex::serve
