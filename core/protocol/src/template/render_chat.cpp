#include <nlohmann/json.hpp>

#include "ardvex/protocol/chat_template.hpp"
#include "template/generation_tags.hpp"
#include "template/jinja_engine.hpp"
#include "template/program_rewrite.hpp"
#include "template/strftime_now.hpp"
#include "template/system_messages.hpp"
#include "template/template_values.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

// Arguments that are not a JSON object show as an empty object, so templates
// can always iterate them.
nlohmann::json arguments_object(const std::string& arguments) {
  auto parsed = nlohmann::json::parse(arguments, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

// Call ids and a result's link to its call show only when some tool result
// names its call: templates then pair results with calls by id, and a
// conversation without links renders as it always did.
bool carries_call_links(std::span<const ChatMessage> messages) {
  for (const auto& m : messages) {
    if (!m.tool_call_id.empty()) return true;
  }
  return false;
}

nlohmann::json message_object(const ChatMessage& m, bool with_links) {
  nlohmann::json obj = {{"role", m.role}, {"content", m.content}};
  if (!m.tool_calls.empty()) {
    auto calls = nlohmann::json::array();
    for (const auto& call : m.tool_calls) {
      nlohmann::json shown = {
          {"type", "function"},
          {"function", {{"name", call.name}, {"arguments", arguments_object(call.arguments)}}}};
      if (with_links && !call.id.empty()) shown["id"] = call.id;
      calls.push_back(std::move(shown));
    }
    obj["tool_calls"] = std::move(calls);
  }
  if (with_links && !m.tool_call_id.empty()) obj["tool_call_id"] = m.tool_call_id;
  return obj;
}

// Everything a message carries is conversation text except its role, from
// which templates build their markup.
jinja::value message_value(const nlohmann::json& message) {
  auto obj = jinja::mk_val<jinja::value_object>();
  for (const auto& [key, item] : message.items())
    obj->insert(key, detail::to_template_value(item, key != "role"));
  return obj;
}

jinja::value context_value(const std::string& key, const nlohmann::json& value) {
  if (key == "messages") {
    auto arr = jinja::mk_val<jinja::value_array>();
    for (const auto& message : value) arr->push_back(message_value(message));
    return arr;
  }
  return detail::to_template_value(value, key == "tools");
}

std::vector<TextSpan> conversation_spans(const jinja::string& rendered) {
  std::vector<TextSpan> spans;
  std::size_t offset = 0;
  for (const auto& part : rendered.parts) {
    if (part.is_input && !part.val.empty()) {
      if (!spans.empty() && spans.back().offset + spans.back().length == offset) {
        spans.back().length += part.val.size();
      } else {
        spans.push_back(TextSpan{offset, part.val.size()});
      }
    }
    offset += part.val.size();
  }
  return spans;
}

// nlohmann::json keeps object members in ascending key order, which is the
// order templates must see.
nlohmann::json build_context(const ChatRenderInput& input) {
  auto messages = nlohmann::json::array();
  const bool with_links = carries_call_links(input.messages);
  for (const auto& m : detail::normalise_system_messages(input.messages))
    messages.push_back(message_object(m, with_links));
  auto tools = nlohmann::json::array();
  for (const auto& tool : input.tools) tools.push_back(tool);
  nlohmann::json ctx = {
      {"messages", std::move(messages)},
      {"tools", std::move(tools)},
      {"add_generation_prompt", input.add_generation_prompt},
      {"bos_token", std::string(input.bos_token)},
      {"eos_token", std::string(input.eos_token)},
  };
  if (input.enable_thinking) ctx["enable_thinking"] = *input.enable_thinking;
  return ctx;
}

jinja::value raise_exception(const jinja::func_args& args) {
  args.ensure_vals<jinja::value_string>();
  throw jinja::raised_exception(args.get_pos(0)->as_string().str());
}

jinja::value strftime_now(const jinja::func_args& args) {
  args.ensure_vals<jinja::value_string>();
  auto now = std::max<std::int64_t>(0, static_cast<std::int64_t>(args.ctx.current_time));
  return jinja::mk_val<jinja::value_string>(detail::format_utc_time(args.get_pos(0)->as_string().str(), now));
}

RenderError template_error(const char* what) {
  return RenderError{RenderErrc::TemplateError, std::string(text::trim(what))};
}

}  // namespace

std::string render_error_text(const RenderError& error) {
  if (error.kind == RenderErrc::NoTemplate) return std::string(kNoTemplateText);
  return std::string(kTemplateErrorPrefix) + error.context;
}

Result<std::string, RenderErrc> render_chat(const ChatRenderInput& input) {
  auto rendered = render_chat_with_spans(input);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return std::move(rendered->text);
}

Result<RenderedChat, RenderErrc> render_chat_with_spans(const ChatRenderInput& input) {
  if (text::trim(input.template_source).empty())
    return fail(RenderErrc::NoTemplate, std::string(kNoTemplateText));
  std::string source = detail::strip_generation_tags(input.template_source);

  jinja::program program;
  try {
    jinja::lexer lexer;
    program = jinja::parse_from_tokens(lexer.tokenize(source));
  } catch (const std::exception& e) {
    return std::unexpected(template_error(e.what()));
  }
  if (auto refused = detail::prepare_program(program)) return fail(RenderErrc::TemplateError, *refused);

  try {
    jinja::context ctx(source);
    const auto values = build_context(input);
    for (const auto& [key, value] : values.items()) ctx.set_val(key, context_value(key, value));
    ctx.set_val("raise_exception", jinja::mk_val<jinja::value_func>("raise_exception", raise_exception));
    ctx.set_val("strftime_now", jinja::mk_val<jinja::value_func>("strftime_now", strftime_now));
    jinja::runtime runtime(ctx);
    auto results = runtime.execute(program);
    const auto parts = jinja::runtime::gather_string_parts(results)->as_string();
    return RenderedChat{parts.str(), conversation_spans(parts)};
  } catch (const std::exception& e) {
    return std::unexpected(template_error(e.what()));
  }
}

}  // namespace ardvex::protocol
