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

llamacpp::ChatTemplateSeam protocol_template_seam(std::shared_ptr<sandbox::TemplateSandbox> renderer) {
  llamacpp::ChatTemplateSeam seam;
  seam.render = [renderer = std::move(renderer)](const llamacpp::RenderRequest& r) { return renderer->render(r); };
  seam.detect_tool_call_format = [](std::string_view chat_template) {
    return to_engine_format(protocol::detect_tool_call_format(chat_template));
  };
  return seam;
}

llamacpp::ChatTemplateSeam protocol_template_seam() {
  return protocol_template_seam(
      std::make_shared<sandbox::TemplateSandbox>(sandbox::TemplateSandbox::default_program()));
}

}  // namespace ardvex::cli
