// Conversion between JSON and the template engine's values, and the tojson
// filter and Python string methods that templates expect of the engine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "template/jinja_engine.hpp"

namespace ardvex::protocol::detail {

// Objects keep the member order of `json`, which for nlohmann::json is
// ascending byte order of the keys. With `conversation_text` every string
// (object keys included) is marked as text that came from the conversation, so
// the rendered prompt can tell it from the template's own text.
jinja::value to_template_value(const nlohmann::json& json, bool conversation_text = false);

// Whether any string inside `value` is marked as conversation text.
bool holds_conversation_text(const jinja::value& value);

// Compact JSON text of a template value: no spaces, non-ASCII written as is,
// no HTML escaping, members in their order. Throws std::runtime_error with the
// serializer's message when the value cannot be written as JSON.
std::string template_value_to_json(const jinja::value& value);

// The tojson filter: the value, then optional keyword arguments "ensure_ascii"
// and "indent", whose values are ignored.
jinja::value tojson_filter(const jinja::func_args& args);

// A string value whose methods include the Python string methods that the
// engine lacks (count, find, join, splitlines, is* tests, ...).
jinja::value with_python_methods(const jinja::value& value);

// Names of the methods that with_python_methods adds.
bool is_added_string_method(const std::string& name);

}  // namespace ardvex::protocol::detail
