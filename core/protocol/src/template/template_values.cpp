#include "template/template_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "template/json_dumps.hpp"

namespace ardvex::protocol::detail {

namespace {

template <class Json>
jinja::value json_to_value(const Json& json, bool conversation_text) {
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return jinja::mk_val<jinja::value_none>();
    case Json::value_t::boolean:
      return jinja::mk_val<jinja::value_bool>(json.template get<bool>());
    case Json::value_t::number_integer:
      return jinja::mk_val<jinja::value_int>(json.template get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = json.template get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX))
        return jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(u));
      return jinja::mk_val<jinja::value_float>(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return jinja::mk_val<jinja::value_float>(json.template get<double>());
    case Json::value_t::string:
      return jinja::mk_val<jinja::value_string>(
          jinja::string(json.template get<std::string>(), conversation_text));
    case Json::value_t::array: {
      auto arr = jinja::mk_val<jinja::value_array>();
      for (const auto& item : json) arr->push_back(json_to_value(item, conversation_text));
      return arr;
    }
    case Json::value_t::object: {
      auto obj = jinja::mk_val<jinja::value_object>();
      for (const auto& [key, item] : json.items()) {
        obj->insert(jinja::mk_val<jinja::value_string>(jinja::string(key, conversation_text)),
                    json_to_value(item, conversation_text));
      }
      return obj;
    }
    case Json::value_t::binary:
      break;
  }
  return jinja::mk_val<jinja::value_none>();
}

}  // namespace

jinja::value to_template_value(const nlohmann::json& json, bool conversation_text) {
  return json_to_value(json, conversation_text);
}

jinja::value to_template_value(const nlohmann::ordered_json& json, bool conversation_text) {
  return json_to_value(json, conversation_text);
}

namespace {

// Nested deeper than this (a list holding itself) is not looked into.
constexpr std::size_t kMaxLookDepth = 1000;

bool holds_text_within(const jinja::value& value, std::size_t depth) {
  if (depth > kMaxLookDepth) return false;
  if (jinja::is_val<jinja::value_string>(value)) {
    const auto& parts = value->val_str.parts;
    return std::ranges::any_of(parts, [](const jinja::string_part& p) { return p.is_input; });
  }
  if (jinja::is_val<jinja::value_array>(value)) {
    return std::ranges::any_of(
        value->as_array(), [depth](const jinja::value& item) { return holds_text_within(item, depth + 1); });
  }
  if (jinja::is_val<jinja::value_object>(value)) {
    for (const auto& [key, item] : value->as_ordered_object()) {
      if (holds_text_within(key, depth + 1) || holds_text_within(item, depth + 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool holds_conversation_text(const jinja::value& value) {
  return holds_text_within(value, 0);
}

namespace {

// An indent wider than this is a template's attack, not its layout.
constexpr std::int64_t kMaxIndent = 1 << 16;

// Python's truth of a value, for the options json.dumps takes.
bool truthy(const jinja::value& v) {
  return !v->is_undefined() && !v->is_none() && v->as_bool();
}

std::optional<std::string> indent_text(const jinja::value& v) {
  if (v->is_undefined() || v->is_none()) return std::nullopt;
  if (jinja::is_val<jinja::value_string>(v)) return v->as_string().str();
  if (jinja::is_val<jinja::value_int>(v) || jinja::is_val<jinja::value_bool>(v)) {
    const auto n = jinja::is_val<jinja::value_bool>(v) ? (v->as_bool() ? 1 : 0) : v->as_int();
    if (n > kMaxIndent) throw std::length_error(fmt::format("tojson 的缩进 {} 格超过 {} 格", n, kMaxIndent));
    return std::string(static_cast<std::size_t>(std::max<std::int64_t>(0, n)), ' ');
  }
  throw std::runtime_error("tojson: indent must be an integer or a string, not " + v->type());
}

void set_separators(const jinja::value& v, JsonDumpOptions& options) {
  if (v->is_undefined() || v->is_none()) return;
  if (!jinja::is_val<jinja::value_array>(v) || v->as_array().size() != 2 ||
      !std::ranges::all_of(v->as_array(),
                           [](const jinja::value& s) { return jinja::is_val<jinja::value_string>(s); })) {
    throw std::runtime_error("tojson: separators must be a pair of strings");
  }
  options.item_separator = v->as_array()[0]->as_string().str();
  options.key_separator = v->as_array()[1]->as_string().str();
}

}  // namespace

jinja::value tojson_filter(const jinja::func_args& args, std::size_t max_bytes) {
  // The options in the order json.dumps-style tojson takes them after the value.
  static constexpr std::string_view kOptions[] = {"ensure_ascii", "indent", "separators", "sort_keys"};
  std::vector<jinja::value> given(std::size(kOptions));
  std::vector<jinja::value> positional;
  for (const auto& arg : args.get_args()) {
    if (!jinja::is_val<jinja::value_kwarg>(arg)) {
      positional.push_back(arg);
      continue;
    }
    const auto* kwarg = jinja::cast_val<jinja::value_kwarg>(arg);
    const auto at = std::ranges::find(kOptions, kwarg->key);
    if (at == std::end(kOptions)) {
      throw std::runtime_error("tojson: unexpected keyword argument '" + kwarg->key + "'");
    }
    given[static_cast<std::size_t>(at - std::begin(kOptions))] = kwarg->val;
  }
  if (positional.empty() || positional.size() > 1 + std::size(kOptions)) {
    throw std::runtime_error("tojson: too many arguments (expected at most " +
                             std::to_string(1 + std::size(kOptions)) + ", got " +
                             std::to_string(positional.size()) + ")");
  }
  for (std::size_t i = 1; i < positional.size(); ++i) {
    if (given[i - 1])
      throw std::runtime_error("tojson: got multiple values for '" + std::string(kOptions[i - 1]) + "'");
    given[i - 1] = positional[i];
  }
  const auto option = [&](std::size_t i) { return given[i] ? given[i] : jinja::mk_val<jinja::value_none>(); };

  JsonDumpOptions options;
  options.ensure_ascii = truthy(option(0));
  options.indent = indent_text(option(1));
  set_separators(option(2), options);
  options.sort_keys = truthy(option(3));
  options.max_bytes = max_bytes;
  // JSON of conversation values (tool definitions, call arguments) stays
  // conversation text.
  const auto& operand = positional.front();
  return jinja::mk_val<jinja::value_string>(
      jinja::string(json_dumps(operand, options), holds_conversation_text(operand)));
}

}  // namespace ardvex::protocol::detail
