// Grammars that keep generated text inside a shape a caller asked for: JSON
// that a JSON Schema accepts, or one tool call in the JSON tool-call dialect
// ("<tool_call>\n{"name": …, "arguments": …}\n</tool_call>"). Built with
// llama.cpp's own schema converter; the result is GBNF with the start rule
// "root", for GenerationParams::grammar.
//
// A schema is measured before it is converted: the converter's time grows
// faster than linearly with object members and the sampler follows every
// alternative at once on each token, so a schema past a limit is refused
// rather than left to hold the engine. A pattern the converter cannot turn
// into rules is refused too, where the converter would accept any string.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace ardvex::llamacpp {

// Enum values, anyOf/oneOf members and the branches of patterns, in all.
inline constexpr std::size_t kMaxSchemaChoices = 500;
// Members of all `properties` objects.
inline constexpr std::size_t kMaxSchemaProperties = 256;
// The schema as compact JSON text.
inline constexpr std::size_t kMaxSchemaBytes = 65536;

// `schema_json` is the schema as JSON text. The error completes a sentence
// about the schema ("JSON Schema " + error): a limit it passes, a pattern
// that cannot be enforced, or the converter's own account of what it cannot
// express.
std::expected<std::string, std::string> json_schema_grammar(const std::string& schema_json);

// A function the answer may call: its name and its parameters' schema as JSON text.
struct ToolSignature {
  std::string name;
  std::string parameters_json;
};

// One call of one of `tools`, in the JSON dialect; the error is as above,
// about the schema of all the tools' parameters together.
std::expected<std::string, std::string> json_tool_call_grammar(const std::vector<ToolSignature>& tools);

}  // namespace ardvex::llamacpp
