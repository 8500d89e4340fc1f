#include "template/template_values.hpp"

#include <algorithm>
#include <stdexcept>

namespace ardvex::protocol::detail {

jinja::value to_template_value(const nlohmann::json& json, bool conversation_text) {
  switch (json.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return jinja::mk_val<jinja::value_none>();
    case nlohmann::json::value_t::boolean:
      return jinja::mk_val<jinja::value_bool>(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return jinja::mk_val<jinja::value_int>(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX))
        return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(u));
      return jinja::mk_val<jinja::value_float>(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return jinja::mk_val<jinja::value_float>(json.get<double>());
    case nlohmann::json::value_t::string:
      return jinja::mk_val<jinja::value_string>(jinja::string(json.get<std::string>(), conversation_text));
    case nlohmann::json::value_t::array: {
      auto arr = jinja::mk_val<jinja::value_array>();
      for (const auto& item : json) arr->push_back(to_template_value(item, conversation_text));
      return arr;
    }
    case nlohmann::json::value_t::object: {
      auto obj = jinja::mk_val<jinja::value_object>();
      for (const auto& [key, item] : json.items()) {
        obj->insert(jinja::mk_val<jinja::value_string>(jinja::string(key, conversation_text)),
                    to_template_value(item, conversation_text));
      }
      return obj;
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  return jinja::mk_val<jinja::value_none>();
}

bool holds_conversation_text(const jinja::value& value) {
  if (jinja::is_val<jinja::value_string>(value)) {
    const auto& parts = value->val_str.parts;
    return std::ranges::any_of(parts, [](const jinja::string_part& p) { return p.is_input; });
  }
  if (jinja::is_val<jinja::value_array>(value)) {
    return std::ranges::any_of(value->as_array(), holds_conversation_text);
  }
  if (jinja::is_val<jinja::value_object>(value)) {
    for (const auto& [key, item] : value->as_ordered_object()) {
      if (holds_conversation_text(key) || holds_conversation_text(item)) return true;
    }
  }
  return false;
}

namespace {

nlohmann::ordered_json to_ordered_json(const jinja::value& v) {
  if (v->is_undefined() || v->is_none()) return nullptr;
  if (jinja::is_val<jinja::value_bool>(v)) return v->as_bool();
  if (jinja::is_val<jinja::value_int>(v)) return v->as_int();
  if (jinja::is_val<jinja::value_float>(v)) return v->as_float();
  if (jinja::is_val<jinja::value_string>(v)) return v->as_string().str();
  if (jinja::is_val<jinja::value_array>(v)) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& item : v->as_array()) arr.push_back(to_ordered_json(item));
    return arr;
  }
  if (jinja::is_val<jinja::value_object>(v)) {
    auto obj = nlohmann::ordered_json::object();
    for (const auto& [key, item] : v->as_ordered_object())
      obj[key->as_string().str()] = to_ordered_json(item);
    return obj;
  }
  throw std::runtime_error("cannot serialize " + v->type() + " to JSON");
}

}  // namespace

std::string template_value_to_json(const jinja::value& value) {
  try {
    return to_ordered_json(value).dump();
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

jinja::value tojson_filter(const jinja::func_args& args) {
  std::size_t positional = 0;
  for (const auto& arg : args.get_args()) {
    if (jinja::is_val<jinja::value_kwarg>(arg)) {
      const auto& key = jinja::cast_val<jinja::value_kwarg>(arg)->key;
      if (key != "ensure_ascii" && key != "indent") {
        throw std::runtime_error("tojson: unknown keyword argument '" + key + "'");
      }
    } else {
      ++positional;
    }
  }
  if (positional != 1) {
    throw std::runtime_error("tojson: too many arguments (expected 1, got " + std::to_string(positional) +
                             ")");
  }
  // JSON of conversation values (tool definitions, call arguments) stays
  // conversation text.
  const auto operand = args.get_pos(0);
  return jinja::mk_val<jinja::value_string>(
      jinja::string(template_value_to_json(operand), holds_conversation_text(operand)));
}

}  // namespace ardvex::protocol::detail
