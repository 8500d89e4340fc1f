#include "ardvex/llamacpp/json_grammar.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ardvex::llamacpp {
namespace {

using nlohmann::json;

json string_enum(std::size_t values) {
  json schema = {{"type", "string"}, {"enum", json::array()}};
  for (std::size_t i = 0; i < values; ++i) schema["enum"].push_back("v" + std::to_string(i));
  return schema;
}

json object_of(std::size_t members) {
  json schema = {{"type", "object"}, {"properties", json::object()}};
  for (std::size_t i = 0; i < members; ++i)
    schema["properties"]["p" + std::to_string(i)] = {{"type", "string"}};
  return schema;
}

json string_with_pattern(std::string pattern) {
  return {{"type", "string"}, {"pattern", std::move(pattern)}};
}

// "^(w0|w1|…)$" of `words` branches.
std::string words_pattern(std::size_t words) {
  std::string pattern = "^(";
  for (std::size_t i = 0; i < words; ++i) pattern += (i ? "|w" : "w") + std::to_string(i);
  return pattern + ")$";
}

TEST(EngineJsonGrammar, SchemasAreMeasuredBeforeConversion) {
  struct Case {
    std::string name;
    json schema;
    std::optional<std::string> refusal;  // none: converts
  };
  json split_choices = {{"anyOf", json::array()}};
  for (int i = 0; i < 300; ++i) split_choices["anyOf"].push_back({{"const", i}});
  split_choices["anyOf"].push_back(string_enum(201));
  json nested = {{"type", "object"}, {"properties", {{"a", object_of(200)}, {"b", object_of(55)}}}};
  const std::vector<Case> cases = {
      {"enum at the limit", string_enum(kMaxSchemaChoices), std::nullopt},
      {"enum past the limit", string_enum(kMaxSchemaChoices + 1),
       "过大：取值（enum、anyOf、oneOf 与 pattern 的分支）共 501 个，上限 500"},
      {"choices of anyOf and enum together", split_choices,
       "过大：取值（enum、anyOf、oneOf 与 pattern 的分支）共 502 个，上限 500"},
      {"branches of a pattern", string_with_pattern(words_pattern(kMaxSchemaChoices + 2)),
       "过大：取值（enum、anyOf、oneOf 与 pattern 的分支）共 501 个，上限 500"},
      {"branches of a pattern at the limit", string_with_pattern(words_pattern(kMaxSchemaChoices + 1)),
       std::nullopt},
      {"properties at the limit", object_of(kMaxSchemaProperties), std::nullopt},
      {"properties of nested objects add up", nested, "过大：properties 共 257 个，上限 256"},
      {"a property named enum is a schema, not values",
       {{"type", "object"}, {"properties", {{"enum", string_enum(3)}}}},
       std::nullopt},
      {"text past the size limit",
       {{"const", std::string(kMaxSchemaBytes, 'x')}},
       "过大：共 65548 字节，上限 65536"},
  };
  for (const Case& c : cases) {
    const auto grammar = json_schema_grammar(c.schema.dump());
    if (!c.refusal) {
      EXPECT_TRUE(grammar.has_value()) << c.name << ": " << (grammar ? "" : grammar.error());
      EXPECT_NE(grammar.value_or("").find("root ::="), std::string::npos) << c.name;
      continue;
    }
    ASSERT_FALSE(grammar.has_value()) << c.name;
    EXPECT_EQ(grammar.error(), *c.refusal) << c.name;
  }
}

TEST(EngineJsonGrammar, APatternTheConverterCannotEnforceIsRefused) {
  struct Case {
    std::string name;
    json schema;
    std::optional<std::string> named;  // the refusal names this; none: converts
  };
  const std::vector<Case> cases = {
      {"anchored", string_with_pattern("^[0-9]{3}$"), std::nullopt},
      {"unanchored", string_with_pattern("[0-9]{3}"), "\"[0-9]{3}\""},
      {"unanchored and unbalanced", string_with_pattern("([a-z"), "\"([a-z\""},
      {"lookahead", string_with_pattern("^(?=a)a$"), "\"^(?=a)a$\""},
      {"inside a property of an item",
       {{"type", "array"},
        {"items", {{"type", "object"}, {"properties", {{"code", string_with_pattern("[A-Z]+")}}}}}},
       "\"[A-Z]+\""},
      {"in a type list with string", {{"type", {"string", "null"}}, {"pattern", "x"}}, "\"x\""},
      {"on a number, where it means nothing", {{"type", "integer"}, {"pattern", "x"}}, std::nullopt},
      {"inside a value", {{"const", {{"pattern", "x"}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto grammar = json_schema_grammar(c.schema.dump());
    if (!c.named) {
      EXPECT_TRUE(grammar.has_value()) << c.name << ": " << (grammar ? "" : grammar.error());
      continue;
    }
    ASSERT_FALSE(grammar.has_value()) << c.name;
    EXPECT_TRUE(grammar.error().starts_with("中的 pattern " + *c.named + " 无法约束"))
        << c.name << ": " << grammar.error();
  }
  // An anchored pattern that is no regex at all fails the conversion, which says why.
  const auto invalid = json_schema_grammar(string_with_pattern("^([a-z$").dump());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("无法转换为约束语法：")) << invalid.error();
}

TEST(EngineJsonGrammar, ToolParametersAreMeasuredAndCheckedTogether) {
  const std::vector<ToolSignature> small = {{"a", object_of(2).dump()}, {"b", string_enum(3).dump()}};
  const auto fine = json_tool_call_grammar(small);
  ASSERT_TRUE(fine.has_value()) << fine.error();
  EXPECT_NE(fine->find("<tool_call>"), std::string::npos);

  // Each tool adds its own properties and one alternative.
  const std::vector<ToolSignature> wide = {{"a", object_of(200).dump()}, {"b", object_of(60).dump()}};
  const auto too_wide = json_tool_call_grammar(wide);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error(), "过大：properties 共 264 个，上限 256");

  const std::vector<ToolSignature> loose = {
      {"a", json{{"type", "object"}, {"properties", {{"id", string_with_pattern("[0-9]+")}}}}.dump()}};
  const auto unenforced = json_tool_call_grammar(loose);
  ASSERT_FALSE(unenforced.has_value());
  EXPECT_TRUE(unenforced.error().starts_with("中的 pattern \"[0-9]+\" 无法约束")) << unenforced.error();
}

}  // namespace
}  // namespace ardvex::llamacpp
