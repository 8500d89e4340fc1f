#include "serve/responses.hpp"

#include "serve/anthropic_body.hpp"
#include "serve/api_error.hpp"
#include "serve/model_name.hpp"
#include "serve/responses_convert.hpp"
#include "serve/responses_events.hpp"
#include "serve/responses_stream.hpp"
#include "serve/route_helpers.hpp"

namespace ardvex::serve {

void handle_responses(const http::ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_route_body<records::responses::ResponsesRequest>(req);
  if (!body) return http::openai_error_response(res, 400, body.error());
  auto& request = *body;
  if (auto refusal = request.model ? model_name_refusal(*request.model) : std::nullopt) {
    return http::openai_error_response(res, 400, *refusal);
  }
  auto messages = responses_input_to_messages(request);
  if (input_is_empty(messages)) return http::openai_error_response(res, 400, kInputEmptyText);
  auto [sender, receiver] = make_channel<ChatEvent>(0);

  RequestParams wanted;
  if (request.max_output_tokens != uint64_t{0}) wanted.max_tokens = request.max_output_tokens;
  wanted.temperature = request.temperature;
  wanted.top_p = request.top_p;
  ChatJob job;
  job.messages = std::move(messages);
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
  if (request.stream) {
    return answer_event_stream(res, std::move(receiver), ResponseEventStream(std::move(name_model), [] {
                                 return http::unix_now_secs();
                               }));
  }
  std::string collected;
  while (auto item = receiver.recv()) {
    if (const auto* piece = std::get_if<ChatText>(&*item)) {
      collected += piece->text;
    } else if (const auto* failure = std::get_if<WorkerError>(&*item)) {
      std::optional<std::string_view> code;
      if (failure->code) code = *failure->code;
      return http::openai_error_response_with_code(res, failure->bad_request ? 400 : 500, failure->message,
                                                   code);
    } else {
      const auto& done = std::get<ChatDone>(*item);
      const std::string text = response_answer_text(collected);
      return http::json_response(res, 200,
                                 response_object(done, name_model(done.model), response_output(text, done),
                                                 http::unix_now_secs(), text));
    }
  }
  http::openai_error_response(res, 500, http::kChatIncompleteText);
}

}  // namespace ardvex::serve
