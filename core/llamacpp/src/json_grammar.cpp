#include "ardvex/llamacpp/json_grammar.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "json-schema-to-grammar.h"

namespace ardvex::llamacpp {
namespace {

// The converter reports what it cannot do by throwing; that ends here.
template <class Build>
std::expected<std::string, std::string> converted(Build&& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> json_schema_grammar(const std::string& schema_json) {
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
    if (call["properties"]["arguments"].is_discarded()) call["properties"]["arguments"] = {{"type", "object"}};
    call["required"] = {"name", "arguments"};
    call["additionalProperties"] = false;
    alternatives.push_back(std::move(call));
  }
  nlohmann::ordered_json schema;
  schema["oneOf"] = std::move(alternatives);
  const std::string text = schema.dump();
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
