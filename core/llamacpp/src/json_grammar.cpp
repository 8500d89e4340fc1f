#include "ardvex/llamacpp/json_grammar.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json-schema-to-grammar.h"
#include "schema_shape.hpp"

namespace ardvex::llamacpp {
namespace {

using Refusal = std::unexpected<std::string>;

// The converter reports what it cannot do by throwing; that ends here.
template <class Build>
std::expected<std::string, std::string> converted(Build&& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    return Refusal("无法转换为约束语法：" + std::string(e.what()));
  }
}

std::string string_schema_grammar(const std::string& pattern) {
  return json_schema_to_grammar(common_json::object({{"type", "string"}, {"pattern", pattern}}), true);
}

// The converter gives a pattern it cannot express the rule of any string, and
// only warns; an empty pattern is one it always gives up on.
std::expected<void, std::string> patterns_enforced(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return {};
  try {
    // Built once: the converter warns on standard error each time it gives up.
    static const std::string any_string = string_schema_grammar("");
    for (const std::string& pattern : patterns) {
      if (string_schema_grammar(pattern) == any_string) {
        return Refusal(fmt::format(
            "中的 pattern {} 无法约束（约束语法只能表达以 ^ 开头、以 $ 结尾且不含前瞻、反向引用等的正则）",
            nlohmann::json(pattern).dump()));
      }
    }
  } catch (const std::exception&) {
    // An invalid pattern fails the whole conversion, which says why.
  }
  return {};
}

std::expected<void, std::string> within_limits(const std::string& schema_json) {
  if (schema_json.size() > kMaxSchemaBytes) {
    return Refusal(fmt::format("过大：共 {} 字节，上限 {}", schema_json.size(), kMaxSchemaBytes));
  }
  const auto parsed = nlohmann::json::parse(schema_json, nullptr, false);
  if (parsed.is_discarded()) return Refusal(std::string("不是有效的 JSON"));
  const SchemaShape shape = schema_shape(parsed);
  if (shape.choices > kMaxSchemaChoices) {
    return Refusal(fmt::format("过大：取值（enum、anyOf、oneOf 与 pattern 的分支）共 {} 个，上限 {}",
                               shape.choices, kMaxSchemaChoices));
  }
  if (shape.properties > kMaxSchemaProperties) {
    return Refusal(fmt::format("过大：properties 共 {} 个，上限 {}", shape.properties, kMaxSchemaProperties));
  }
  return patterns_enforced(shape.string_patterns);
}

}  // namespace

std::expected<std::string, std::string> json_schema_grammar(const std::string& schema_json) {
  if (auto fits = within_limits(schema_json); !fits) return Refusal(std::move(fits.error()));
  return converted([&] { return json_schema_to_grammar(common_json::parse(schema_json), true); });
}

std::expected<std::string, std::string> json_tool_call_grammar(const std::vector<ToolSignature>& tools) {
  // Name first, as the dialect's examples write it.
  nlohmann::ordered_json alternatives = nlohmann::ordered_json::array();
  for (const ToolSignature& tool : tools) {
    nlohmann::ordered_json call;
    call["type"] = "object";
    call["properties"]["name"] = {{"const", tool.name}};
    call["properties"]["arguments"] = nlohmann::ordered_json::parse(tool.parameters_json, nullptr, false);
    if (call["properties"]["arguments"].is_discarded())
      call["properties"]["arguments"] = {{"type", "object"}};
    call["required"] = {"name", "arguments"};
    call["additionalProperties"] = false;
    alternatives.push_back(std::move(call));
  }
  nlohmann::ordered_json schema;
  schema["oneOf"] = std::move(alternatives);
  const std::string text = schema.dump();
  if (auto fits = within_limits(text); !fits) return Refusal(std::move(fits.error()));
  return converted([&] {
    return build_grammar([&](const common_grammar_builder& builder) {
      common_json parsed = common_json::parse(text);
      builder.resolve_refs(parsed);
      const std::string call = builder.add_schema("tool-call", parsed);
      builder.add_rule("root", "\"<tool_call>\\n\" " + call + " \"\\n</tool_call>\"");
    });
  });
}

}  // namespace ardvex::llamacpp
