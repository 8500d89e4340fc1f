#include "serve/worker/answer_grammar.hpp"

#include <fmt/format.h>

#include "ardvex/llamacpp/json_grammar.hpp"

namespace ardvex::serve {
namespace {

WorkerError refused(std::string message) {
  return WorkerError{std::move(message), std::nullopt, true};
}

// Tools reach the job as {"type":"function","function":{"name","parameters",…}}.
std::vector<llamacpp::ToolSignature> signatures(const std::vector<nlohmann::ordered_json>& tools,
                                                const ToolChoice& choice) {
  std::vector<llamacpp::ToolSignature> out;
  for (const auto& tool : tools) {
    const nlohmann::ordered_json& function = tool.contains("function") ? tool["function"] : tool;
    if (!function.is_object() || !function.contains("name") || !function["name"].is_string()) continue;
    const std::string name = function["name"].get<std::string>();
    if (choice.kind == ToolChoiceKind::Named && name != choice.name) continue;
    const auto parameters = function.find("parameters");
    const bool has_schema = parameters != function.end() && parameters->is_object();
    // In the client's order, so that the call's arguments are written in it.
    out.push_back({name, has_schema ? parameters->dump() : std::string(R"({"type":"object"})")});
  }
  return out;
}

}  // namespace

std::expected<std::string, WorkerError> answer_grammar(const ChatControls& controls,
                                                       const std::vector<nlohmann::ordered_json>& tools,
                                                       std::optional<llamacpp::ToolCallFormat> format) {
  const auto kind = controls.tool_choice.kind;
  if (kind == ToolChoiceKind::Required || kind == ToolChoiceKind::Named) {
    auto wanted = signatures(tools, controls.tool_choice);
    if (wanted.empty()) {
      return std::unexpected(
          refused(kind == ToolChoiceKind::Named
                      ? fmt::format("tool_choice 指定的工具 {} 不在 tools 中", controls.tool_choice.name)
                      : std::string("tool_choice 要求调用工具，但 tools 为空")));
    }
    if (format != llamacpp::ToolCallFormat::Json) {
      return std::unexpected(refused(std::string(kToolChoiceUnconstrainableText)));
    }
    auto grammar = llamacpp::json_tool_call_grammar(wanted);
    if (!grammar) return std::unexpected(refused("tools 的参数 JSON Schema " + grammar.error()));
    return std::move(*grammar);
  }
  return controls.answer_grammar;
}

}  // namespace ardvex::serve
