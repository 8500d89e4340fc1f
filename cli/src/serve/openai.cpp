#include "serve/openai.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ardvex/records/command_helpers.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "serve/http/chat_controls.hpp"
#include "serve/http/chat_wait.hpp"
#include "serve/http/content_refusal.hpp"
#include "serve/http/error.hpp"
#include "serve/http/json_body.hpp"
#include "serve/http/model_name.hpp"
#include "serve/http/request_image.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::http {
namespace {

using records::openai::ChatRequest;
using records::openai::EmbedRequest;

nlohmann::json chat_answer(const ApiState& state, std::string text, const serve::ChatDone& done,
                           uint64_t created, const std::string& id) {
  nlohmann::json message = {{"role", "assistant"}};
  if (done.tool_calls.empty()) {
    message["content"] = std::move(text);
  } else {
    message["content"] = text.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::move(text));
    message["tool_calls"] = tool_calls_to_json(done.tool_calls);
  }
  nlohmann::json choice = {{"finish_reason", finish_reason(done)}, {"index", 0}, {"message", message}};
  if (done.logprobs) choice["logprobs"] = logprobs_json(*done.logprobs);
  return {{"choices", nlohmann::json::array({std::move(choice)})},
          {"created", created},
          {"id", id},
          {"model", canonical_model_id(*state.directory, done.model)},
          {"object", "chat.completion"},
          {"timings", serve::generation_timings_json(done.timings)},
          {"usage",
           {{"completion_tokens", done.completion_tokens},
            {"prompt_tokens", done.prompt_tokens},
            {"total_tokens", done.prompt_tokens + done.completion_tokens}}}};
}

void answer_failed_job(httplib::Response& res, const serve::WorkerError& error, bool with_code) {
  std::optional<std::string_view> code;
  if (with_code && error.code) code = *error.code;
  openai_error_response_with_code(res, error.bad_request ? 400 : 500, error.message, code);
}

struct StreamState {
  serve::Receiver<serve::ChatEvent> events;
  ChatChunkStream chunks;
  std::optional<serve::ChatEvent> first;  // the item that committed the stream
};

bool write_text(httplib::DataSink& sink, const std::string& text) {
  return text.empty() || sink.write(text.data(), text.size());
}

void answer_stream(httplib::Response& res, serve::Receiver<serve::ChatEvent> events, serve::ChatEvent first,
                   std::string model, uint64_t created, bool include_usage) {
  auto stream = std::make_shared<StreamState>(StreamState{
      std::move(events),
      ChatChunkStream(new_answer_id(kCompletionIdPrefix), std::move(model), created, include_usage),
      std::move(first)});
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](size_t, httplib::DataSink& sink) {
        std::string text;
        if (stream->first) {
          text = stream->chunks.role_event() + stream->chunks.on_item(std::move(*stream->first));
          stream->first.reset();
        } else {
          while (text.empty() && !stream->chunks.ended()) {
            std::optional<serve::ChatEvent> item;
            const auto status = stream->events.recv_for(serve::kClientCheckInterval, item);
            if (status == serve::RecvStatus::Timeout) {
              if (sink.is_writable && !sink.is_writable()) return false;
              continue;
            }
            text = status == serve::RecvStatus::Ready ? stream->chunks.on_item(std::move(*item))
                                                      : stream->chunks.on_closed();
          }
        }
        if (!write_text(sink, text)) return false;
        if (stream->chunks.ended()) {
          // Nothing more will be read: let the worker see that nobody listens.
          stream->events.reset();
          sink.done();
        }
        return true;
      },
      [stream](bool) { stream->events.reset(); });
}

// The texts of an embeddings request, or its token-id lists (one list alone
// is one input).
struct EmbedInputs {
  std::vector<std::string> texts;
  std::vector<records::openai::TokenIds> tokens;
};

EmbedInputs embed_inputs(records::openai::EmbedInput input) {
  EmbedInputs out;
  if (auto* one = std::get_if<std::string>(&input)) {
    out.texts.push_back(std::move(*one));
  } else if (auto* texts = std::get_if<std::vector<std::string>>(&input)) {
    out.texts = std::move(*texts);
  } else if (auto* ids = std::get_if<records::openai::TokenIds>(&input)) {
    out.tokens.push_back(std::move(*ids));
  } else {
    out.tokens = std::move(std::get<std::vector<records::openai::TokenIds>>(input));
  }
  return out;
}

bool has_image_part(const ChatRequest& request) {
  for (const auto& message : request.messages) {
    if (!message.content) continue;
    const auto* parts = std::get_if<std::vector<records::openai::ContentPart>>(&*message.content);
    if (parts == nullptr) continue;
    for (const auto& part : *parts) {
      if (std::holds_alternative<records::openai::ImageUrlPart>(part)) return true;
    }
  }
  return false;
}

constexpr std::string_view kChatPartTypes = "text、image_url、file 类型的内容";

// The first part of a type the route does not read, by its place.
std::optional<std::string> unknown_part_refusal(const ChatRequest& request) {
  for (size_t i = 0; i < request.messages.size(); ++i) {
    const auto& content = request.messages[i].content;
    const auto* parts = content ? std::get_if<std::vector<records::openai::ContentPart>>(&*content) : nullptr;
    if (parts == nullptr) continue;
    for (size_t j = 0; j < parts->size(); ++j) {
      if (const auto* other = std::get_if<records::openai::OtherPart>(&(*parts)[j])) {
        return unknown_content_type_refusal(content_type_place("messages", i, "content", j), other->spelling,
                                            kChatPartTypes);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void handle_chat_completions(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_json_body<ChatRequest>(req, res);
  if (!body) return;
  ChatRequest& request = *body;
  if (auto refusal = request.model ? serve::model_name_refusal(*request.model) : std::nullopt) {
    return openai_error_response(res, 400, *refusal);
  }
  if (request.messages.empty()) return openai_error_response(res, 400, kMessagesEmptyText);
  if (auto refusal = unknown_part_refusal(request)) return openai_error_response(res, 400, *refusal);

  if (has_image_part(request)) {
    if (auto refusal = image_ability_refusal(state, request.model))
      return openai_error_response(res, 400, *refusal);
  }

  auto controls = chat_controls(request);
  if (!controls) return openai_error_response(res, 400, controls.error());

  serve::ChatJob job;
  job.controls = std::move(*controls);
  job.messages.reserve(request.messages.size());
  for (const auto& message : request.messages) {
    auto flat = flatten_request_message(message);
    if (!flat) return image_error_response(res, flat.error());
    job.messages.push_back(std::move(*flat));
  }
  auto [sender, receiver] = serve::make_channel<serve::ChatEvent>(0);

  serve::RequestParams wanted;
  wanted.max_tokens = chat_output_limit(request);
  wanted.temperature = request.temperature;
  wanted.top_p = request.top_p;
  wanted.top_k = request_top_k(request.top_k);
  wanted.min_p = request.min_p;
  wanted.repeat_penalty = request.repeat_penalty;
  if (request.chat_template_kwargs) wanted.enable_thinking = request.chat_template_kwargs->enable_thinking;
  job.params =
      serve::resolve_chat_generation_params(*state.directory, state.settings.get(), request.model, wanted);
  job.options.tools = std::move(request.tools);
  job.options.enable_thinking = job.params.enable_thinking;
  job.model = request.model;
  job.stream = std::move(sender);

  serve::JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) return openai_error_response(res, 500, kBackendUnavailableText);
  const uint64_t created = unix_now_secs();
  const serve::ClientGone client_gone = req.is_connection_closed;

  if (request.stream) {
    // The status waits for the job's first item, so a request the worker
    // refuses before generating is answered like the non-streamed one.
    serve::ChatWait first = serve::wait_for_chat_item(receiver, client_gone);
    if (std::holds_alternative<serve::ClientLeft>(first)) return;
    if (std::holds_alternative<serve::ChannelEnded>(first)) {
      return openai_error_response(res, 500, kChatIncompleteText);
    }
    auto& item = std::get<serve::ChatEvent>(first);
    if (const auto* failed = std::get_if<serve::WorkerError>(&item))
      return answer_failed_job(res, *failed, true);
    const bool include_usage = request.stream_options && request.stream_options->include_usage;
    std::string model = streamed_model_name(*state.directory, item, request.model);
    answer_stream(res, std::move(receiver), std::move(item), std::move(model), created, include_usage);
    return;
  }
  serve::ChatAnswer answer = serve::collect_chat_answer(receiver, client_gone);
  if (auto* whole = std::get_if<serve::CollectedChat>(&answer)) {
    return json_response(
        res, 200,
        chat_answer(state, std::move(whole->text), whole->done, created, new_answer_id(kCompletionIdPrefix)));
  }
  if (const auto* failed = std::get_if<serve::WorkerError>(&answer))
    return answer_failed_job(res, *failed, true);
  if (std::holds_alternative<serve::ChannelEnded>(answer))
    openai_error_response(res, 500, kChatIncompleteText);
}

void handle_embeddings(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto body = read_json_body<EmbedRequest>(req, res);
  if (!body) return;
  if (auto refusal = body->model ? serve::model_name_refusal(*body->model) : std::nullopt) {
    return openai_error_response(res, 400, *refusal);
  }
  auto inputs = embed_inputs(std::move(body->input));
  if (auto refusal = inputs.tokens.empty() ? records::embed_inputs_refusal(inputs.texts)
                                           : records::embed_token_inputs_refusal(inputs.tokens)) {
    return openai_error_response(res, 400, *refusal);
  }
  const std::string encoding = body->encoding_format.value_or("float");
  if (encoding != "float" && encoding != "base64") {
    return openai_error_response(res, 400,
                                 fmt::format("encoding_format 不受支持：{}（可用 float、base64）", encoding));
  }
  if (body->model) {
    if (auto entry = state.directory->find_catalog_model(*body->model);
        entry && entry->category != serve::Category::Embed) {
      return openai_error_response(
          res, 400,
          fmt::format("模型 {} 属「{}」域、非嵌入模型；嵌入请用嵌入检索域模型（如 Qwen3-Embedding-0.6B）",
                      entry->id, serve::task_display_label(entry->category)));
    }
  }
  auto [reply, answer] = serve::make_oneshot<serve::WorkerReply<serve::EmbedReply>>();
  serve::EmbedJob job;
  job.inputs = std::move(inputs.texts);
  for (const auto& list : inputs.tokens) job.token_inputs.emplace_back(list.begin(), list.end());
  job.model = body->model;
  job.n_ctx = serve::resolve_embedding_params(*state.directory, state.settings.get(), body->model);
  job.reply = std::move(reply);
  serve::JobSender jobs = state.jobs;
  if (!jobs.send(std::move(job))) return openai_error_response(res, 500, kBackendUnavailableText);

  const auto deadline = serve::ability_deadline_secs("embed");
  std::optional<serve::WorkerReply<serve::EmbedReply>> item;
  const auto status = answer.recv_for(std::chrono::seconds(deadline.value()), item);
  if (status == serve::RecvStatus::Timeout) return openai_error_response(res, 504, kDeadlinePassedText);
  if (status == serve::RecvStatus::Closed) return openai_error_response(res, 500, kEmbedNoResultText);
  if (!*item) return answer_failed_job(res, item->error(), false);
  const serve::EmbedReply& result = **item;
  // Vectors are never cut short: another size than the model's own is refused.
  if (const size_t own = result.vectors.empty() ? 0 : result.vectors.front().size();
      body->dimensions && *body->dimensions != own) {
    return openai_error_response(
        res, 400,
        fmt::format("dimensions={} 不受支持：该模型的向量维度为 {}，不截断", *body->dimensions, own));
  }
  nlohmann::json data = nlohmann::json::array();
  for (size_t i = 0; i < result.vectors.size(); ++i) {
    data.push_back(encoding == "base64" ? records::embedding_item_base64(i, result.vectors[i])
                                        : records::embedding_item(i, result.vectors[i]));
  }
  json_response(
      res, 200,
      records::embeddings_answer(canonical_model_id(*state.directory, result.model), std::move(data),
                                 serve::generation_timings_json(result.timings), result.prompt_tokens));
}

}  // namespace ardvex::http
