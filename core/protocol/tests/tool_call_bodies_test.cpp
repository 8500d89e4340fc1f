// parse_tool_calls on whole outputs: JSON and XML-like bodies, malformed
// blocks, and format detection from templates.
#include <gtest/gtest.h>

#include "ardvex/protocol/tool_calls.hpp"

namespace ardvex::protocol {
namespace {

struct Call {
  std::string name;
  std::string arguments;
  bool operator==(const Call&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.name << ' ' << c.arguments;
  }
};

std::vector<Call> names_and_args(const std::vector<ParsedToolCall>& calls) {
  std::vector<Call> out;
  for (const auto& c : calls) out.push_back({c.name, c.arguments});
  return out;
}

TEST(ProtocolToolBodies, JsonBodies) {
  struct Case {
    std::string text;
    std::vector<Call> expected;
  };
  const Case cases[] = {
      {R"(<tool_call>{"name":"f","arguments":{"b":2,"a":{"z":0,"y":1}}}</tool_call>)",
       {{"f", R"({"b":2,"a":{"z":0,"y":1}})"}}},
      {R"(<tool_call>{"name":"f","arguments":"{\"x\": 1}"}</tool_call>)", {{"f", R"({"x": 1})"}}},
      {R"(<tool_call>{"name":"f"}</tool_call>)", {{"f", "{}"}}},
      {R"(<tool_call>{"name":"","arguments":[1]}</tool_call>)", {{"", "[1]"}}},
      {R"(<tool_call>{"name":"f", "arguments": {"s": "é"}})", {{"f", R"({"s":"é"})"}}},
      {R"(<tool_call>{bad json}</tool_call><tool_call>{"name":"g"}</tool_call>)", {{"g", "{}"}}},
      {R"(<tool_call>{"name":1}</tool_call><tool_call>["f"]</tool_call>)", {}},
      {R"(<tool_call>{"name":"f"} {"name":"g"}</tool_call>)", {}},
      {R"(x <tool_call> {"name":"f"} </tool_call> between <tool_call>{"name":"g"}</tool_call> after)",
       {{"f", "{}"}, {"g", "{}"}}},
      {"no calls here", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_and_args(parse_tool_calls(c.text, ToolCallFormat::Json, 0)), c.expected) << c.text;
  }
}

TEST(ProtocolToolBodies, FailedBodiesUseNoNumber) {
  auto calls = parse_tool_calls(R"(<tool_call>{oops</tool_call><tool_call>{"name":"f"}</tool_call>)",
                                ToolCallFormat::Json, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, "call_ardvex_0");
}

TEST(ProtocolToolBodies, XmlFunctionBodies) {
  auto block = [](std::string body) { return "<tool_call>\n" + body + "\n</tool_call>"; };
  struct Case {
    std::string text;
    std::vector<Call> expected;
  };
  const Case cases[] = {
      {block("<function=get>\n<parameter=city>\nParis\n</parameter>\n<parameter=n>\n3\n</parameter>\n</"
             "function>"),
       {{"get", R"({"city":"Paris","n":3})"}}},
      {block("<function= get >\n<parameter=q>\n\"x\"\n</parameter>\n</function>"),
       {{"get", R"({"q":"\"x\""})"}}},
      {block("<function=f>\n<parameter=code>\na</parameter>b\n</parameter>\n</function>"),
       {{"f", R"({"code":"a</parameter>b"})"}}},
      {block("<function=f>\n<parameter=obj>\n{\"k\": [1, true]}\n</parameter>\n</function>"),
       {{"f", R"({"obj":{"k":[1,true]}})"}}},
      {block("<function=f>\n<parameter=a>\n1\n</parameter>\n<parameter=a>\n2\n</parameter>\n</function>"),
       {{"f", R"({"a":2})"}}},
      {block("<function=f>\n<parameter=text>\n  two\nlines  \n\n</parameter>\n</function>"),
       {{"f", R"({"text":"  two\nlines  "})"}}},
      {block("<function=f>\n<parameter=a>\n1\n</parameter>\n<parameter=open"), {}},
      {block("<function=>\n</function>"), {}},
      {block("<function=f>\n<parameter=v>\nunterminated"), {{"f", R"({"v":"unterminated"})"}}},
      {block("<function=f>\n</function>"), {{"f", "{}"}}},
      {block("no function tag"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_and_args(parse_tool_calls(c.text, ToolCallFormat::XmlFunction, 0)), c.expected) << c.text;
  }
}

TEST(ProtocolToolBodies, DetectsFormatFromTemplate) {
  struct Case {
    std::string tmpl;
    std::optional<ToolCallFormat> expected;
  };
  const Case cases[] = {
      {"<tool_call>\n<function=name>\n<parameter=x>", ToolCallFormat::XmlFunction},
      {"<tool_call><parameter=x>", ToolCallFormat::XmlFunction},
      {"<tool_call>{\"name\": ...}</tool_call>", ToolCallFormat::Json},
      {"<function=x><parameter=y>", std::nullopt},
      {"<｜DSML｜tool_calls>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_tool_call_format(c.tmpl), c.expected) << c.tmpl;
}

}  // namespace
}  // namespace ardvex::protocol
