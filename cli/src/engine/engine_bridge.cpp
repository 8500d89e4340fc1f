#include "engine/engine_bridge.hpp"

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::cli {

std::vector<llamacpp::ChatMessage> to_engine_messages(const std::vector<protocol::ChatMessage>& messages) {
  std::vector<llamacpp::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    llamacpp::ChatMessage e;
    e.role = m.role;
    e.content = m.content;
    e.tool_call_id = m.tool_call_id;
    e.null_content = m.null_content;
    e.images = m.images;
    if (!m.tool_calls.empty()) {
      e.tool_calls = nlohmann::json::array();
      for (const auto& call : m.tool_calls) {
        e.tool_calls.push_back({{"arguments", call.arguments}, {"id", call.id}, {"name", call.name}});
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<protocol::ChatMessage> from_engine_messages(const std::vector<llamacpp::ChatMessage>& messages) {
  std::vector<protocol::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& e : messages) {
    protocol::ChatMessage m;
    m.role = e.role;
    m.content = e.content;
    m.tool_call_id = e.tool_call_id;
    m.null_content = e.null_content;
    m.images = e.images;
    if (e.tool_calls.is_array()) {
      for (const auto& call : e.tool_calls) {
        if (!call.is_object()) continue;
        m.tool_calls.push_back({call.value("id", std::string()), call.value("name", std::string()),
                                call.value("arguments", std::string())});
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

llamacpp::GenerationParams to_engine_params(const resolution::GenerationParams& params) {
  llamacpp::GenerationParams p;
  p.max_output_tokens = params.max_tokens;
  p.temperature = params.temperature;
  p.top_p = params.top_p;
  p.top_k = params.top_k;
  p.min_p = params.min_p;
  p.repeat_last_n = params.repeat_last_n;
  p.repeat_penalty = params.repeat_penalty;
  p.n_ctx = params.n_ctx;
  return p;
}

llamacpp::ChatOptions to_engine_options(const TemplateOptions& options) {
  return llamacpp::ChatOptions{options.tools, options.enable_thinking, {}};
}

std::optional<protocol::ToolCallFormat> to_protocol_format(std::optional<llamacpp::ToolCallFormat> format) {
  if (!format) return std::nullopt;
  return *format == llamacpp::ToolCallFormat::Json ? protocol::ToolCallFormat::Json
                                                   : protocol::ToolCallFormat::XmlFunction;
}

std::optional<llamacpp::ToolCallFormat> to_engine_format(std::optional<protocol::ToolCallFormat> format) {
  if (!format) return std::nullopt;
  switch (*format) {
    case protocol::ToolCallFormat::Json:
      return llamacpp::ToolCallFormat::Json;
    case protocol::ToolCallFormat::XmlFunction:
      return llamacpp::ToolCallFormat::XmlLike;
    case protocol::ToolCallFormat::Dsml:
      break;  // never detected from a template
  }
  return std::nullopt;
}

namespace {

llamacpp::RenderedPrompt engine_prompt(std::string text, std::span<const protocol::TextSpan> conversation) {
  llamacpp::RenderedPrompt prompt{.text = std::move(text), .conversation_spans = {}};
  for (const auto& span : conversation)
    prompt.conversation_spans.push_back({.offset = span.offset, .length = span.length});
  return prompt;
}

}  // namespace

llamacpp::ChatTemplateSeam protocol_template_seam() {
  llamacpp::ChatTemplateSeam seam;
  seam.render = [](const llamacpp::RenderRequest& r)
      -> std::expected<llamacpp::RenderedPrompt, llamacpp::RenderFailure> {
    const auto messages = from_engine_messages(r.messages);
    protocol::ChatRenderInput input;
    input.template_source = r.chat_template;
    input.messages = messages;
    input.bos_token = r.bos_token;
    input.eos_token = r.eos_token;
    input.tools = r.tools;
    input.enable_thinking = r.enable_thinking;
    input.add_generation_prompt = r.add_generation_prompt;
    input.cancelled = r.cancelled;
    if (r.prompt_piece) {
      input.prompt_piece = [&r](std::string_view text, std::span<const protocol::TextSpan> conversation) {
        return r.prompt_piece(engine_prompt(std::string(text), conversation));
      };
    }
    std::optional<bool> unknown;
    auto rendered =
        protocol::render_chat_learning_none(input, r.template_takes_none ? *r.template_takes_none : unknown);
    if (!rendered) {
      const auto kind = rendered.error().kind;
      llamacpp::RenderFailure failure(
          protocol::render_error_text(rendered.error()),
          kind == protocol::RenderErrc::Refused || kind == protocol::RenderErrc::LimitExceeded);
      failure.too_long = kind == protocol::RenderErrc::PromptTooLong;
      return std::unexpected(std::move(failure));
    }
    return engine_prompt(std::move(rendered->text), rendered->conversation_spans);
  };
  seam.detect_tool_call_format = [](std::string_view chat_template) {
    return to_engine_format(protocol::detect_tool_call_format(chat_template));
  };
  return seam;
}

}  // namespace ardvex::cli
