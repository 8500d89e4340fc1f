// Rendering of a model's own chat template into prompt text.
//
// Rendering is a pure function of its input: every call compiles the template
// anew in a fresh environment and keeps nothing between calls, so it may run
// on any thread. The context and the messages list their members in
// ascending byte order of the keys; tool calls list theirs as chat clients
// write them, and tool definitions and call arguments keep the order the
// caller wrote them in, as the templates' own renderer shows them. Templates render as Jinja2 renders them
// for Hugging Face's apply_chat_template: `tools` is none without definitions, tojson writes what json.dumps
// writes, loop controls and the statements do, with, block and autoescape run, and values print as
// Python prints them. A template is outside input, so every render runs within RenderLimits and stops
// when its caller says the client left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol {

// What one render may use. A template is outside input: passing any of
// these ends the render as RenderErrc::LimitExceeded, naming the limit.
struct RenderLimits {
  std::size_t max_text_bytes = 0;    // any one string built, and the rendered prompt
  std::size_t max_list_items = 0;    // any one list built, ranges included
  std::size_t max_built_bytes = 0;   // all text built and printed during the render
  std::uint64_t max_iterations = 0;  // loop iterations, all loops together
  std::size_t max_depth = 0;         // nested evaluation, macro calls included
  std::size_t max_nesting = 0;       // nesting in the source: blocks, brackets, operators
  std::chrono::milliseconds deadline{0};
};

// The most a render used of each limit.
struct RenderUsage {
  std::size_t text_bytes = 0;
  std::size_t list_items = 0;
  std::size_t built_bytes = 0;
  std::uint64_t iterations = 0;
  std::size_t depth = 0;
  std::size_t nesting = 0;
  std::chrono::microseconds elapsed{0};
};

// A run of rendered text, in bytes.
struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;

  bool operator==(const TextSpan&) const = default;
};

// Told each piece of the prompt in order, as the template prints it, with
// the runs of it that came from the conversation; true ends the render there
// (the prompt is already too long for its use).
using PromptPieceWatch = std::function<bool(std::string_view piece, std::span<const TextSpan> conversation)>;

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
  // An assistant message with tool calls and a null content shows its
  // content as none when set, as "" otherwise (templates that cannot take
  // none); every other message shows its text.
  bool null_content_as_none = false;
  // Absent: the limits for this conversation's size (render_limits_for).
  std::optional<RenderLimits> limits;
  // Consulted while rendering; true ends the render (the client left).
  std::function<bool()> cancelled;
  PromptPieceWatch prompt_piece;
};

// The limits a conversation of `input` renders within.
RenderLimits render_limits_for(const ChatRenderInput& input);

enum class RenderErrc {
  NoTemplate,     // empty or white-space template
  TemplateError,  // compile or render failure; context carries the engine's description
  Refused,        // the template's own raise_exception; context carries its message
  LimitExceeded,  // a render limit was passed, or the render was cancelled; context names it
  PromptTooLong,  // the prompt-piece watch ended the render
};

using RenderError = Error<RenderErrc>;

inline constexpr std::string_view kNoTemplateText = "模型无内嵌 chat 模板";
inline constexpr std::string_view kTemplateErrorPrefix = "聊天模板渲染失败：";
// A limit's text starts with this and then names the limit.
inline constexpr std::string_view kRenderLimitPrefix = "超出渲染限制：";
inline constexpr std::string_view kRenderCancelledText = "渲染已取消（客户端已离开）";
inline constexpr std::string_view kRenderDeadlineText = "渲染用时超过 {} 毫秒";

// The text a person reads for a render failure.
std::string render_error_text(const RenderError& error);

// The rendered prompt and the runs of it that came from the conversation
// (message contents, tool calls, tool results, tool definitions) rather than
// from the template's own text. Roles, the BOS and EOS texts and the switches
// count as the template's: templates build their markup from them.
struct RenderedChat {
  std::string text;
  std::vector<TextSpan> conversation_spans;  // ascending, disjoint, not adjacent
  RenderUsage usage;
};

// The prompt exactly as the template produced it (no trimming).
Result<std::string, RenderErrc> render_chat(const ChatRenderInput& input);
Result<RenderedChat, RenderErrc> render_chat_with_spans(const ChatRenderInput& input);

// Renders a conversation whose null contents show as none where the
// template takes none: `takes_none` holds what was learnt of this template
// (absent: not yet known). Unknown, the conversation is rendered with none
// first and with "" only where that fails, and what worked is kept.
Result<RenderedChat, RenderErrc> render_chat_learning_none(ChatRenderInput input,
                                                           std::optional<bool>& takes_none);

}  // namespace ardvex::protocol
