// Rendering of a model's own chat template into prompt text.
//
// Rendering is a pure function of its input: every call compiles the template
// anew in a fresh environment and keeps nothing between calls, so it may run
// on any thread. The context and the messages list their members in
// ascending byte order of the keys; tool calls list theirs as chat clients
// write them, and tool definitions and call arguments keep the order the
// caller wrote them in, as the templates' own renderer shows them. Templates render as Jinja2 renders them
// for Hugging Face's apply_chat_template: `tools` is none without definitions, tojson writes what json.dumps
// writes, loop controls and the statements do, with, block and autoescape run.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol {

// Borrowed by render_chat; nothing of it is kept.
struct ChatRenderInput {
  std::string_view template_source;  // the model's embedded chat template
  std::span<const ChatMessage> messages;
  std::string_view bos_token;
  std::string_view eos_token;
  // Each definition as the client wrote it; members keep their order.
  std::span<const nlohmann::ordered_json> tools;
  std::optional<bool> enable_thinking;
  bool add_generation_prompt = false;
  // The time strftime_now reads, in seconds since the Unix epoch; absent: now.
  std::optional<std::int64_t> now_unix_seconds;
};

enum class RenderErrc {
  NoTemplate,     // empty or white-space template
  TemplateError,  // compile or render failure; context carries the engine's description
  Refused,        // the template's own raise_exception; context carries its message
};

using RenderError = Error<RenderErrc>;

inline constexpr std::string_view kNoTemplateText = "模型无内嵌 chat 模板";
inline constexpr std::string_view kTemplateErrorPrefix = "聊天模板渲染失败：";

// The text a person reads for a render failure.
std::string render_error_text(const RenderError& error);

// A run of rendered text, in bytes.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;

  bool operator==(const TextSpan&) const = default;
};

// The rendered prompt and the runs of it that came from the conversation
// (message contents, tool calls, tool results, tool definitions) rather than
// from the template's own text. Roles, the BOS and EOS texts and the switches
// count as the template's: templates build their markup from them.
struct RenderedChat {
  std::string text;
  std::vector<TextSpan> conversation_spans;  // ascending, disjoint, not adjacent
};

// The prompt exactly as the template produced it (no trimming).
Result<std::string, RenderErrc> render_chat(const ChatRenderInput& input);
Result<RenderedChat, RenderErrc> render_chat_with_spans(const ChatRenderInput& input);

}  // namespace ardvex::protocol
