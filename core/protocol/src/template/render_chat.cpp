#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "ardvex/protocol/chat_template.hpp"
#include "template/generation_tags.hpp"
#include "template/jinja_engine.hpp"
#include "template/program_rewrite.hpp"
#include "template/render_budget.hpp"
#include "template/statement_rewrite.hpp"
#include "template/strftime_now.hpp"
#include "template/system_messages.hpp"
#include "template/template_values.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Arguments that are not a JSON object show as an empty object, so templates
// can always iterate them. Their members keep the order the caller wrote.
OrderedJson arguments_object(const std::string& arguments) {
  auto parsed = OrderedJson::parse(arguments, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return OrderedJson::object();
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

// A message's members come in ascending key order; a call's in the order
// chat clients write them ({"id", "type", "function": {"name", "arguments"}}),
// since templates print calls whole with tojson.
OrderedJson message_object(const ChatMessage& m, bool with_links, bool null_as_none) {
  OrderedJson obj = {
      {"content", m.null_content && null_as_none ? OrderedJson(nullptr) : OrderedJson(m.content)},
      {"role", m.role}};
  if (with_links && !m.tool_call_id.empty()) obj["tool_call_id"] = m.tool_call_id;
  if (!m.tool_calls.empty()) {
    auto calls = OrderedJson::array();
    for (const auto& call : m.tool_calls) {
      OrderedJson shown = OrderedJson::object();
      if (with_links && !call.id.empty()) shown["id"] = call.id;
      shown["type"] = "function";
      shown["function"] = {{"name", call.name}, {"arguments", arguments_object(call.arguments)}};
      calls.push_back(std::move(shown));
    }
    obj["tool_calls"] = std::move(calls);
  }
  return obj;
}

// Everything a message carries is conversation text except its role, from
// which templates build their markup.
jinja::value message_value(const OrderedJson& message) {
  auto obj = jinja::mk_val<jinja::value_object>();
  for (const auto& [key, item] : message.items())
    obj->insert(key, detail::to_template_value(item, key != "role"));
  return obj;
}

// The keys of a text-only message, made once for the whole conversation
// (keys are never changed in place).
struct MessageKeys {
  jinja::value content = jinja::mk_val<jinja::value_string>(std::string("content"));
  jinja::value role = jinja::mk_val<jinja::value_string>(std::string("role"));
};

// A message as templates see it. The common one, text alone, is built
// straight away: a long conversation is mostly such messages.
jinja::value template_message(const ChatMessage& m, bool with_links, bool null_as_none, const MessageKeys& keys) {
  const bool plain = m.tool_calls.empty() && (!with_links || m.tool_call_id.empty());
  if (!plain) return message_value(message_object(m, with_links, null_as_none));
  auto obj = jinja::mk_val<jinja::value_object>();
  obj->insert(keys.content,
              m.null_content && null_as_none
                  ? jinja::value(jinja::mk_val<jinja::value_none>())
                  : jinja::value(jinja::mk_val<jinja::value_string>(jinja::string(m.content, true))));
  obj->insert(keys.role, jinja::mk_val<jinja::value_string>(jinja::string(m.role, false)));
  return obj;
}

// The context in ascending key order. Without tool definitions "tools" is
// none, as the templates' own renderer passes it: many templates test
// `tools is not none` before writing their tool preamble.
void set_context(jinja::context& ctx, const ChatRenderInput& input) {
  ctx.set_val("add_generation_prompt", jinja::mk_val<jinja::value_bool>(input.add_generation_prompt));
  ctx.set_val("bos_token", jinja::mk_val<jinja::value_string>(std::string(input.bos_token)));
  if (input.enable_thinking)
    ctx.set_val("enable_thinking", jinja::mk_val<jinja::value_bool>(*input.enable_thinking));
  ctx.set_val("eos_token", jinja::mk_val<jinja::value_string>(std::string(input.eos_token)));
  auto messages = jinja::mk_val<jinja::value_array>();
  const bool with_links = carries_call_links(input.messages);
  const auto folded = detail::normalise_system_messages(input.messages);
  const std::span<const ChatMessage> shown = folded ? std::span<const ChatMessage>(*folded) : input.messages;
  const MessageKeys keys;
  messages->val_arr.reserve(shown.size());
  for (const auto& m : shown) messages->push_back(template_message(m, with_links, input.null_content_as_none, keys));
  ctx.set_val("messages", messages);
  if (input.tools.empty()) {
    ctx.set_val("tools", jinja::mk_val<jinja::value_none>());
  } else {
    auto tools = jinja::mk_val<jinja::value_array>();
    for (const auto& tool : input.tools) tools->push_back(detail::to_template_value(tool, true));
    ctx.set_val("tools", tools);
  }
}

// The template's own refusal of a conversation. The engine rewraps every
// exception on its way out, so the refusal is noted here as well.
jinja::value_func raise_exception(std::optional<std::string>& refusal) {
  return jinja::mk_val<jinja::value_func>("raise_exception",
                                          [&refusal](const jinja::func_args& args) -> jinja::value {
                                            args.ensure_vals<jinja::value_string>();
                                            auto message = args.get_pos(0)->as_string().str();
                                            refusal = message;
                                            throw jinja::raised_exception(message);
                                          });
}

jinja::value strftime_now(const jinja::func_args& args) {
  args.ensure_vals<jinja::value_string>();
  auto now = std::max<std::int64_t>(0, static_cast<std::int64_t>(args.ctx.current_time));
  return jinja::mk_val<jinja::value_string>(detail::format_utc_time(args.get_pos(0)->as_string().str(), now));
}

RenderError template_error(const char* what) {
  return RenderError{RenderErrc::TemplateError, std::string(text::trim(what))};
}

// The conversation's size, from which the render's limits follow.
std::size_t input_bytes(const ChatRenderInput& input) {
  std::size_t bytes = input.bos_token.size() + input.eos_token.size();
  for (const auto& m : input.messages) {
    bytes += m.role.size() + m.content.size() + m.tool_call_id.size();
    for (const auto& call : m.tool_calls) bytes += call.id.size() + call.name.size() + call.arguments.size();
  }
  for (const auto& tool : input.tools) bytes += tool.dump().size();
  return bytes;
}

bool has_null_content(std::span<const ChatMessage> messages) {
  return std::ranges::any_of(messages, [](const ChatMessage& m) { return m.null_content; });
}

}  // namespace

RenderLimits render_limits_for(const ChatRenderInput& input) {
  return detail::limits_for_input(input_bytes(input));
}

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
  const auto started = std::chrono::steady_clock::now();
  detail::RenderBudget budget(input.limits ? *input.limits : render_limits_for(input), input.cancelled,
                              input.prompt_piece);
  const auto limit_error = [&budget] {
    return RenderError{budget.ended_by_watch() ? RenderErrc::PromptTooLong : RenderErrc::LimitExceeded,
                       *budget.exceeded()};
  };

  detail::ParsedTemplate parsed;
  try {
    parsed = detail::parse_template(source, budget);
    // Only the main program prints into the prompt; the others are bodies
    // whose text goes to their callers.
    const auto programs = detail::all_programs(parsed);
    for (auto* program : programs) detail::prepare_program(*program, budget, program == programs.front());
  } catch (const std::exception& e) {
    if (budget.exceeded()) return std::unexpected(limit_error());
    return std::unexpected(template_error(e.what()));
  }

  std::optional<std::string> refusal;
  try {
    jinja::context ctx(source);
    if (input.now_unix_seconds) ctx.current_time = static_cast<std::time_t>(*input.now_unix_seconds);
    set_context(ctx, input);
    ctx.set_val("raise_exception", raise_exception(refusal));
    ctx.set_val("strftime_now", jinja::mk_val<jinja::value_func>("strftime_now", strftime_now));
    detail::define_bounded_globals(ctx, budget);
    detail::define_scoped_bodies(parsed, ctx);
    jinja::runtime runtime(ctx);
    auto results = runtime.execute(parsed.program);
    const auto parts = jinja::runtime::gather_string_parts(results)->as_string();
    budget.check_value(jinja::mk_val<jinja::value_string>(parts));
    RenderedChat out{parts.str(), detail::conversation_spans(parts), budget.usage()};
    out.usage.elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    return out;
  } catch (const std::exception& e) {
    if (budget.exceeded()) return std::unexpected(limit_error());
    if (refusal) return fail(RenderErrc::Refused, *refusal);
    return std::unexpected(template_error(e.what()));
  }
}

Result<RenderedChat, RenderErrc> render_chat_learning_none(ChatRenderInput input,
                                                           std::optional<bool>& takes_none) {
  if (!has_null_content(input.messages)) return render_chat_with_spans(input);
  if (takes_none) {
    input.null_content_as_none = *takes_none;
    return render_chat_with_spans(input);
  }
  input.null_content_as_none = true;
  auto with_none = render_chat_with_spans(input);
  if (with_none) {
    takes_none = true;
    return with_none;
  }
  // A refusal, a limit or a cancellation says nothing of none.
  if (with_none.error().kind != RenderErrc::TemplateError && with_none.error().kind != RenderErrc::Refused)
    return with_none;
  input.null_content_as_none = false;
  auto with_text = render_chat_with_spans(input);
  if (with_text) takes_none = false;
  return with_text;
}

}  // namespace ardvex::protocol
