// Tool-call markup of a model and the streaming parser that the generation
// loop runs over its output: a leading "<think>" block is split off, visible
// content is handed out as it arrives, anything that may be the start of a
// tool-call marker is held back, and the calls are parsed at the end.
//
// Invariants of a ToolCallStream: the concatenation of all push results and the
// finish content is the same however the output was cut into pieces; no
// partial marker and no split UTF-8 character is ever handed out; what was
// handed out never goes back (see StreamCursor). Nothing here fails: malformed
// calls are skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/protocol/stream_cursor.hpp"

namespace ardvex::protocol {

enum class ToolCallFormat {
  XmlFunction,  // <tool_call><function=name><parameter=key>value</parameter></function></tool_call>
  Json,         // <tool_call>{"name": ..., "arguments": ...}</tool_call>
  Dsml,         // DSML markup, see dsml.hpp
};

inline constexpr std::string_view kToolCallOpen = "<tool_call>";
inline constexpr std::string_view kToolCallClose = "</tool_call>";
inline constexpr std::string_view kThinkOpen = "<think>";
inline constexpr std::string_view kThinkClose = "</think>";
inline constexpr std::string_view kToolCallIdPrefix = "call_ardvex_";

// The markup a chat template teaches its model, if any. Never yields Dsml.
std::optional<ToolCallFormat> detect_tool_call_format(std::string_view template_source);

// What follows a leading reasoning block; nothing while the block (or its
// opening tag) may still be arriving.
std::optional<std::string_view> text_after_think_block(std::string_view text);

std::string make_tool_call_id(std::size_t number);

// Calls in `text`, numbered from `first_id`; malformed bodies are skipped and
// use no number.
std::vector<ParsedToolCall> parse_tool_calls(std::string_view text, ToolCallFormat format,
                                             std::size_t first_id);

struct ToolCallFinish {
  std::string content;
  std::vector<ParsedToolCall> calls;
};

// How generation stopped: by itself (an end token, a stop text) or cut at
// the output or context limit.
enum class OutputEnd { ended, cut };

class ToolCallStream {
 public:
  explicit ToolCallStream(ToolCallFormat format) : format_(format) {}

  // Newly visible content (possibly empty).
  std::string push(std::string_view piece);

  // The rest of the content and the calls. An output that ended by itself
  // keeps its held-back tail as text; one cut at a limit drops it, since a
  // marker still open there is the start of a call, not text.
  ToolCallFinish finish(std::size_t first_id, OutputEnd end = OutputEnd::ended);

  // True once a complete DSML tool-call block has been generated.
  bool dsml_block_complete() const;

  ToolCallFormat format() const { return format_; }

 private:
  ToolCallFormat format_;
  std::string received_;
  StreamCursor cursor_;
};

}  // namespace ardvex::protocol
