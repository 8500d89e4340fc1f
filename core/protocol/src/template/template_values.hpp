// Conversion between JSON and the template engine's values, and the tojson
// filter and Python string methods that templates expect of the engine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

// Objects keep the member order of `json`: ascending byte order of the keys
// for nlohmann::json, insertion order for nlohmann::ordered_json. With
// `conversation_text` every string (object keys included) is marked as text
// that came from the conversation, so the rendered prompt can tell it from the
// template's own text.
jinja::value to_template_value(const nlohmann::json& json, bool conversation_text = false);
jinja::value to_template_value(const nlohmann::ordered_json& json, bool conversation_text = false);

// Whether any string inside `value` is marked as conversation text.
bool holds_conversation_text(const jinja::value& value);

// The tojson filter as chat templates' authors wrote it for: the value, then
// "ensure_ascii" (default false), "indent", "separators" and "sort_keys"
// (default false), by keyword or in that order, with the meaning json.dumps
// gives them.
// Throws std::length_error when the text would pass `max_bytes` (or the
// indent is absurdly wide).
jinja::value tojson_filter(const jinja::func_args& args,
                           std::size_t max_bytes = static_cast<std::size_t>(-1));

// A string value whose methods include the Python string methods that the
// engine lacks (count, find, join, splitlines, is* tests, ...).
jinja::value with_python_methods(const jinja::value& value);

// Names of the methods that with_python_methods adds.
bool is_added_string_method(const std::string& name);

}  // namespace ardvex::protocol::detail
