// JSON text of template values as Python's json.dumps writes it, which is
// what chat templates' tojson is expected to give: ", " and ": " between
// items, optional indentation, non-ASCII characters as they are unless
// escaping is asked for, and members in the order the value holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

struct JsonDumpOptions {
  bool ensure_ascii = false;
  std::optional<std::string> indent;          // the text of one level; absent: one line
  std::optional<std::string> item_separator;  // absent: "," with indent, ", " without
  std::string key_separator = ": ";
  bool sort_keys = false;
  // The longest text written; past it json_dumps throws std::length_error.
  std::size_t max_bytes = static_cast<std::size_t>(-1);
};

// Throws std::runtime_error naming the value when it cannot be written as JSON
// (a value nested more than 1000 deep, as a list holding itself, included).
std::string json_dumps(const jinja::value& value, const JsonDumpOptions& options);

}  // namespace ardvex::protocol::detail
