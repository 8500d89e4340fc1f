// Grammars that keep generated text inside a shape a caller asked for: JSON
// that a JSON Schema accepts, or one tool call in the JSON tool-call dialect
// ("<tool_call>\n{"name": …, "arguments": …}\n</tool_call>"). Built with
// llama.cpp's own schema converter; the result is GBNF with the start rule
// "root", for GenerationParams::grammar.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace ardvex::llamacpp {

// `schema_json` is the schema as JSON text. The error is the converter's own
// account of what it cannot express.
std::expected<std::string, std::string> json_schema_grammar(const std::string& schema_json);

// A function the answer may call: its name and its parameters' schema as JSON text.
struct ToolSignature {
  std::string name;
  std::string parameters_json;
};

// One call of one of `tools`, in the JSON dialect.
std::expected<std::string, std::string> json_tool_call_grammar(const std::vector<ToolSignature>& tools);

}  // namespace ardvex::llamacpp
