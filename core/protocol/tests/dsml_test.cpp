// The DSML reader: the three spellings, all-or-nothing blocks, attribute
// unescaping and typed parameters.
#include "ardvex/protocol/dsml.hpp"

#include <gtest/gtest.h>

#include "test_printers.hpp"

namespace ardvex::protocol {
namespace {

std::string invoke(std::string attrs, std::string params, std::string spelling = "｜DSML｜") {
  return "<" + spelling + "invoke " + attrs + ">" + params + "</" + spelling + "invoke>";
}
std::string param(std::string attrs, std::string value, std::string spelling = "｜DSML｜") {
  return "<" + spelling + "parameter " + attrs + ">" + value + "</" + spelling + "parameter>";
}
std::string block(std::string inner, std::string spelling = "｜DSML｜") {
  return "<" + spelling + "tool_calls>" + inner + "</" + spelling + "tool_calls>";
}

TEST(ProtocolDsml, ReadsBlocks) {
  const std::string weather =
      block("\n" +
            invoke(R"(name="get_weather")", "\n" + param(R"(name="city" string="true")", "Paris") + "\n" +
                                                param(R"(name="days" string="false")", "3") + "\n") +
            "\n");
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::vector<ParsedToolCall>> expected;
  };
  const Case cases[] = {
      {"example", "Checking. " + weather + " ignored",
       std::vector<ParsedToolCall>{{"call_ardvex_0", "get_weather", R"({"city":"Paris","days":3})"}}},
      {"two invokes", block(invoke(R"(name="a")", "") + invoke(R"(name="b")", "")),
       std::vector<ParsedToolCall>{{"call_ardvex_0", "a", "{}"}, {"call_ardvex_1", "b", "{}"}}},
      {"second spelling",
       block(invoke(R"(name="f")", param(R"(name="x")", "1", "DSML｜"), "DSML｜"), "DSML｜"),
       std::vector<ParsedToolCall>{{"call_ardvex_0", "f", R"({"x":"1"})"}}},
      {"plain spelling",
       block(invoke(R"(name="f")", param(R"(name="x" string="false")", "[1, 2]", ""), ""), ""),
       std::vector<ParsedToolCall>{{"call_ardvex_0", "f", R"({"x":[1,2]})"}}},
      {"cut off", weather.substr(0, weather.size() - 5), std::nullopt},
      {"second invoke without name discards the first",
       block(invoke(R"(name="a")", "") + invoke(R"(id="b")", "")), std::nullopt},
      {"empty name", block(invoke(R"(name="")", "")), std::nullopt},
      {"parameter without name", block(invoke(R"(name="f")", param(R"(string="true")", "x"))), std::nullopt},
      {"parameter with empty name", block(invoke(R"(name="f")", param(R"(name="")", "x"))),
       std::vector<ParsedToolCall>{{"call_ardvex_0", "f", R"({"":"x"})"}}},
      {"text between invokes", block(invoke(R"(name="a")", "") + " junk " + invoke(R"(name="b")", "")),
       std::nullopt},
      {"no block", "plain text", std::nullopt},
      {"first spelling wins even when later", "<tool_calls></tool_calls>" + block(invoke(R"(name="f")", "")),
       std::vector<ParsedToolCall>{{"call_ardvex_0", "f", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_dsml_tool_calls(c.text, 0), c.expected);
  }
}

TEST(ProtocolDsml, ParameterValues) {
  struct Case {
    std::string attrs;
    std::string raw;
    std::string arguments;
  };
  const Case cases[] = {
      {R"(name="v")", "3", R"({"v":"3"})"},
      {R"(name="v" string="true")", "3", R"({"v":"3"})"},
      {R"(name="v" string="yes")", "3", R"({"v":"3"})"},
      {R"(name="v" string="false")", " [1, 2] ", R"({"v":[1,2]})"},
      {R"(name="v" string="false")", "abc", R"({"v":null})"},
      {R"(name="v" string="false")", R"({"b":1,"a":2})", R"({"v":{"a":2,"b":1}})"},
      {R"(name="v")", "  keep spaces\n", R"({"v":"  keep spaces\n"})"},
      {R"(name="v")", "a &lt;/｜DSML｜parameter> b", R"({"v":"a </｜DSML｜parameter> b"})"},
      {R"(name="v")", "&amp;lt;/｜DSML｜parameter>", R"({"v":"&lt;/｜DSML｜parameter>"})"},
  };
  for (const auto& c : cases) {
    auto calls = parse_dsml_tool_calls(block(invoke(R"(name="f")", param(c.attrs, c.raw))), 4);
    ASSERT_TRUE(calls.has_value()) << c.attrs << " " << c.raw;
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ((*calls)[0].id, "call_ardvex_4");
    EXPECT_EQ((*calls)[0].arguments, c.arguments);
  }
}

TEST(ProtocolDsml, Attributes) {
  struct Case {
    std::string attrs;
    std::string key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(xname="a" name="b")", "name", "b"},
      {R"(name="a&amp;b&quot;")", "name", "a&b\""},
      {R"(name="&foo;")", "name", "&foo;"},
      {R"(name="&amp;lt;")", "name", "&lt;"},
      {R"(name="&lt;&gt;&apos;")", "name", "<>'"},
      {"a=\"1\"\tname=\"t\"", "name", "t"},
      {R"(name="unterminated)", "name", std::nullopt},
      {R"(other="x")", "name", std::nullopt},
      {R"(name='single')", "name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dsml_attribute(c.attrs, c.key), c.expected) << c.attrs;
}

TEST(ProtocolDsml, FindsDialectInTableOrder) {
  auto found = find_dsml_dialect("<tool_calls> <DSML｜tool_calls>");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->position, 13u);
  EXPECT_EQ(found->calls_close, "</DSML｜tool_calls>");
  EXPECT_FALSE(find_dsml_dialect("<function_calls>").has_value());
}

}  // namespace
}  // namespace ardvex::protocol
