// Bodies of "<tool_call>" blocks: a JSON object or an XML-like function tag.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ardvex/protocol/dsml.hpp"
#include "ardvex/protocol/tool_calls.hpp"
#include "parsers/json_text.hpp"
#include "text/utf8_text.hpp"

namespace ardvex::protocol {
namespace {

constexpr std::string_view kFunctionOpen = "<function=";
constexpr std::string_view kFunctionClose = "</function>";
constexpr std::string_view kParameterOpen = "<parameter=";
constexpr std::string_view kParameterClose = "</parameter>";

struct NameAndArguments {
  std::string name;
  std::string arguments;
};

// Arguments written as an object keep the model's order of members, which a
// forced call's grammar makes the order of the tool's schema.
std::optional<NameAndArguments> parse_json_body(std::string_view body) {
  auto value = parsers::parse_json_value<nlohmann::ordered_json>(body);
  if (!value || !value->is_object()) return std::nullopt;
  auto name = value->find("name");
  if (name == value->end() || !name->is_string()) return std::nullopt;
  NameAndArguments call{name->get<std::string>(), "{}"};
  if (auto args = value->find("arguments"); args != value->end()) {
    call.arguments = args->is_string() ? args->get<std::string>() : parsers::compact_json(*args);
  }
  return call;
}

std::string_view strip_newlines(std::string_view value) {
  while (!value.empty() && value.front() == '\n') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\n') value.remove_suffix(1);
  return value;
}

// The "</parameter>" that ends a value: the first one followed (after white
// space) by nothing, another parameter or the end of the function.
std::size_t find_value_end(std::string_view body, std::size_t from) {
  for (std::size_t at = body.find(kParameterClose, from); at != std::string_view::npos;
       at = body.find(kParameterClose, at + 1)) {
    auto rest = text::trim_start(body.substr(at + kParameterClose.size()));
    if (rest.empty() || text::starts_with(rest, kParameterOpen) || text::starts_with(rest, kFunctionClose)) {
      return at;
    }
  }
  return std::string_view::npos;
}

std::optional<NameAndArguments> parse_xml_function_body(std::string_view body) {
  auto open = body.find(kFunctionOpen);
  if (open == std::string_view::npos) return std::nullopt;
  auto name_end = body.find('>', open + kFunctionOpen.size());
  if (name_end == std::string_view::npos) return std::nullopt;
  auto name = text::trim(body.substr(open + kFunctionOpen.size(), name_end - open - kFunctionOpen.size()));
  if (name.empty()) return std::nullopt;

  nlohmann::json arguments = nlohmann::json::object();
  std::size_t pos = name_end + 1;
  while (true) {
    auto param = body.find(kParameterOpen, pos);
    if (param == std::string_view::npos) break;
    auto key_start = param + kParameterOpen.size();
    auto key_end = body.find('>', key_start);
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string key(text::trim(body.substr(key_start, key_end - key_start)));

    auto value_start = key_end + 1;
    auto value_end = find_value_end(body, value_start);
    bool last = value_end == std::string_view::npos;
    auto raw =
        strip_newlines(body.substr(value_start, last ? std::string_view::npos : value_end - value_start));

    auto parsed = parsers::parse_json_value(raw);
    arguments[key] = parsed && !parsed->is_string() ? std::move(*parsed) : nlohmann::json(std::string(raw));
    if (last) break;
    pos = value_end + kParameterClose.size();
  }
  return NameAndArguments{std::string(name), parsers::compact_json(arguments)};
}

}  // namespace

std::optional<ToolCallFormat> detect_tool_call_format(std::string_view template_source) {
  if (template_source.find(kToolCallOpen) == std::string_view::npos) return std::nullopt;
  if (template_source.find(kFunctionOpen) != std::string_view::npos ||
      template_source.find(kParameterOpen) != std::string_view::npos) {
    return ToolCallFormat::XmlFunction;
  }
  return ToolCallFormat::Json;
}

std::string make_tool_call_id(std::size_t number) {
  return std::string(kToolCallIdPrefix) + std::to_string(number);
}

std::vector<ParsedToolCall> parse_tool_calls(std::string_view text, ToolCallFormat format,
                                             std::size_t first_id) {
  if (format == ToolCallFormat::Dsml) {
    return parse_dsml_tool_calls(text, first_id).value_or(std::vector<ParsedToolCall>{});
  }
  std::vector<ParsedToolCall> calls;
  auto open = text.find(kToolCallOpen);
  while (open != std::string_view::npos) {
    auto body_start = open + kToolCallOpen.size();
    auto close = text.find(kToolCallClose, body_start);
    auto body = text::trim(text.substr(
        body_start, close == std::string_view::npos ? std::string_view::npos : close - body_start));
    auto call = format == ToolCallFormat::Json ? parse_json_body(body) : parse_xml_function_body(body);
    if (call) {
      calls.push_back(
          {make_tool_call_id(first_id + calls.size()), std::move(call->name), std::move(call->arguments)});
    }
    if (close == std::string_view::npos) break;
    open = text.find(kToolCallOpen, close + kToolCallClose.size());
  }
  return calls;
}

}  // namespace ardvex::protocol
