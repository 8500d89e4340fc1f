// The DSML tool-call markup: tag names carry "｜DSML｜" (U+FF5C bars) in their
// fullest spelling; two shorter spellings are accepted too. A block is read
// whole or not at all: any malformed part discards every call of the block.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/protocol/chat_message.hpp"

namespace ardvex::protocol {

struct DsmlDialect {
  std::string_view calls_open;
  std::string_view calls_close;
  std::string_view invoke_open;
  std::string_view invoke_close;
  std::string_view parameter_open;
  std::string_view parameter_close;
};

// In the order they are tried.
inline constexpr DsmlDialect kDsmlDialects[3] = {
    {"<｜DSML｜tool_calls>", "</｜DSML｜tool_calls>", "<｜DSML｜invoke ", "</｜DSML｜invoke>",
     "<｜DSML｜parameter ", "</｜DSML｜parameter>"},
    {"<DSML｜tool_calls>", "</DSML｜tool_calls>", "<DSML｜invoke ", "</DSML｜invoke>", "<DSML｜parameter ",
     "</DSML｜parameter>"},
    {"<tool_calls>", "</tool_calls>", "<invoke ", "</invoke>", "<parameter ", "</parameter>"},
};

struct DsmlBlockStart {
  std::size_t position;          // of the opening calls marker
  std::string_view calls_close;  // the closing calls marker of that dialect
};

// The first dialect, in table order, whose opening calls marker occurs.
std::optional<DsmlBlockStart> find_dsml_dialect(std::string_view text);

// The unescaped value of `key="..."` in tag attributes.
std::optional<std::string> dsml_attribute(std::string_view attributes, std::string_view key);

// The calls of the first complete, well-formed block; nothing otherwise.
std::optional<std::vector<ParsedToolCall>> parse_dsml_tool_calls(std::string_view text, std::size_t first_id);

}  // namespace ardvex::protocol
