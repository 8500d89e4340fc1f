#include "schema_shape.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ardvex::llamacpp {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kValueKeywords = {"const", "default", "enum", "examples"};
// Objects whose members are named schemas.
constexpr std::array<std::string_view, 5> kSchemaMaps = {"$defs", "definitions", "dependentSchemas",
                                                         "patternProperties", "properties"};

template <std::size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::ranges::find(keys, key) != keys.end();
}

// The converter reads `pattern` of a schema without a type, of a string
// schema and of each string member of a type list.
bool may_be_string(const json& schema) {
  const auto type = schema.find("type");
  if (type == schema.end()) return true;
  if (type->is_string()) return *type == "string";
  if (type->is_array()) return std::ranges::find(*type, json("string")) != type->end();
  return false;
}

std::size_t members(const json& schema, std::string_view key) {
  const auto it = schema.find(key);
  if (it == schema.end()) return 0;
  return it->is_array() || it->is_object() ? it->size() : 0;
}

void visit(const json& node, SchemaShape& shape) {
  if (node.is_array()) {
    for (const json& item : node) visit(item, shape);
    return;
  }
  if (!node.is_object()) return;
  shape.choices += members(node, "enum") + members(node, "anyOf") + members(node, "oneOf");
  if (const auto pattern = node.find("pattern"); pattern != node.end() && pattern->is_string()) {
    const std::string& text = pattern->get_ref<const std::string&>();
    shape.choices += static_cast<std::size_t>(std::ranges::count(text, '|'));
    if (may_be_string(node)) shape.string_patterns.push_back(text);
  }
  for (const auto& [key, value] : node.items()) {
    if (is_one_of(key, kValueKeywords)) continue;
    if (is_one_of(key, kSchemaMaps) && value.is_object()) {
      if (key == "properties") shape.properties += value.size();
      for (const auto& [name, member] : value.items()) visit(member, shape);
      continue;
    }
    visit(value, shape);
  }
}

}  // namespace

SchemaShape schema_shape(const nlohmann::json& schema) {
  SchemaShape shape;
  visit(schema, shape);
  return shape;
}

}  // namespace ardvex::llamacpp
