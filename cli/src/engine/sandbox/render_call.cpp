#include "engine/sandbox/render_call.hpp"

#include "engine/engine_bridge.hpp"

namespace ardvex::cli::sandbox {
namespace {

using records::RenderFailureKind;
using protocol::RenderErrc;

RenderFailureKind failure_kind(RenderErrc kind) {
  switch (kind) {
    case RenderErrc::NoTemplate:
      return RenderFailureKind::NoTemplate;
    case RenderErrc::TemplateError:
      return RenderFailureKind::TemplateError;
    case RenderErrc::Refused:
      return RenderFailureKind::Refused;
    case RenderErrc::LimitExceeded:
      return RenderFailureKind::LimitExceeded;
    case RenderErrc::PromptTooLong:
      return RenderFailureKind::PromptTooLong;
  }
  return RenderFailureKind::TemplateError;
}

RenderErrc render_errc(RenderFailureKind kind) {
  switch (kind) {
    case RenderFailureKind::NoTemplate:
      return RenderErrc::NoTemplate;
    case RenderFailureKind::TemplateError:
      return RenderErrc::TemplateError;
    case RenderFailureKind::Refused:
      return RenderErrc::Refused;
    case RenderFailureKind::LimitExceeded:
      return RenderErrc::LimitExceeded;
    case RenderFailureKind::PromptTooLong:
      return RenderErrc::PromptTooLong;
  }
  return RenderErrc::TemplateError;
}

}  // namespace

records::RenderCall render_call_of(const llamacpp::RenderRequest& request,
                                   std::span<const protocol::ChatMessage> messages) {
  records::RenderCall call;
  call.chatTemplate = request.chat_template;
  call.messages.reserve(messages.size());
  for (const auto& m : messages) {
    records::RenderMessage out{.role = m.role,
                               .content = m.content,
                               .toolCallId = m.tool_call_id,
                               .nullContent = m.null_content,
                               .toolCalls = {},
                               .imageCount = m.images.size()};
    for (const auto& c : m.tool_calls) out.toolCalls.push_back({c.id, c.name, c.arguments});
    call.messages.push_back(std::move(out));
  }
  call.bosToken = request.bos_token;
  call.eosToken = request.eos_token;
  call.tools = request.tools;
  call.enableThinking = request.enable_thinking;
  call.addGenerationPrompt = request.add_generation_prompt;
  if (request.template_takes_none) call.takesNone = *request.template_takes_none;
  call.watchPieces = static_cast<bool>(request.prompt_piece);
  return call;
}

std::vector<protocol::ChatMessage> chat_messages_of(const records::RenderCall& call) {
  std::vector<protocol::ChatMessage> out;
  out.reserve(call.messages.size());
  for (const auto& m : call.messages) {
    protocol::ChatMessage message;
    message.role = m.role;
    message.content = m.content;
    message.tool_call_id = m.toolCallId;
    message.null_content = m.nullContent;
    message.images.resize(static_cast<std::size_t>(m.imageCount));
    for (const auto& c : m.toolCalls) message.tool_calls.push_back({c.id, c.name, c.arguments});
    out.push_back(std::move(message));
  }
  return out;
}

protocol::ChatRenderInput render_input_of(const records::RenderCall& call,
                                          std::span<const protocol::ChatMessage> messages) {
  protocol::ChatRenderInput input;
  input.template_source = call.chatTemplate;
  input.messages = messages;
  input.bos_token = call.bosToken;
  input.eos_token = call.eosToken;
  input.tools = call.tools;
  input.enable_thinking = call.enableThinking;
  input.add_generation_prompt = call.addGenerationPrompt;
  input.now_unix_seconds = call.nowUnixSeconds;
  return input;
}

records::RenderReply reply_of(const Result<protocol::RenderedChat, protocol::RenderErrc>& rendered,
                              std::optional<bool> takes_none) {
  records::RenderReply reply;
  reply.takesNone = takes_none;
  if (!rendered) {
    reply.failure = records::RenderFailureRecord{failure_kind(rendered.error().kind), rendered.error().context};
    return reply;
  }
  reply.text = rendered->text;
  for (const auto& span : rendered->conversation_spans) reply.conversationSpans.push_back({span.offset, span.length});
  return reply;
}

llamacpp::RenderFailure engine_failure(const protocol::RenderError& error) {
  llamacpp::RenderFailure failure(
      protocol::render_error_text(error),
      error.kind == protocol::RenderErrc::Refused || error.kind == protocol::RenderErrc::LimitExceeded);
  failure.too_long = error.kind == protocol::RenderErrc::PromptTooLong;
  return failure;
}

llamacpp::RenderedPrompt prompt_piece_of(const records::RenderReply& piece) {
  llamacpp::RenderedPrompt prompt{.text = piece.text, .conversation_spans = {}};
  for (const auto& span : piece.conversationSpans)
    prompt.conversation_spans.push_back({.offset = span.offset, .length = span.length});
  return prompt;
}

std::expected<llamacpp::RenderedPrompt, llamacpp::RenderFailure> prompt_of(const records::RenderReply& reply) {
  if (reply.failure)
    return std::unexpected(engine_failure(protocol::RenderError{render_errc(reply.failure->kind), reply.failure->context}));
  return prompt_piece_of(reply);
}

}  // namespace ardvex::cli::sandbox
