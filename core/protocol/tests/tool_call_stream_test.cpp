// ToolCallStream fed piece by piece: what each push shows, what finish
// returns, and when a DSML block counts as complete.
#include <gtest/gtest.h>

#include "ardvex/protocol/tool_calls.hpp"
#include "test_printers.hpp"

namespace ardvex::protocol {
namespace {

struct StreamCase {
  std::string name;
  ToolCallFormat format;
  std::vector<std::string> pieces;
  std::vector<std::string> pushes;  // expected result of each push
  std::string final_content;
  std::vector<ParsedToolCall> calls;
};

TEST(ProtocolToolStream, PiecesGiveVisibleContentAndCalls) {
  const std::string json_block = "<tool_call>\n{\"name\": \"f\", \"arguments\": {\"x\": 1}}\n</tool_call>";
  const StreamCase cases[] = {
      {"held marker then a call",
       ToolCallFormat::Json,
       {"Hi ", "<tool", json_block.substr(5)},
       {"Hi ", "", ""},
       "",
       {{"call_ardvex_0", "f", R"({"x":1})"}}},
      {"a lone < is released once it cannot be a marker",
       ToolCallFormat::Json,
       {"a <", " b"},
       {"a ", "< b"},
       "",
       {}},
      {"reasoning block is not shown",
       ToolCallFormat::Json,
       {"<think>", "plan", "</think>", "\n\n", "Answer"},
       {"", "", "", "", "Answer"},
       "",
       {}},
      {"a think block that is not first is content",
       ToolCallFormat::Json,
       {"\n<think>x</think>y"},
       {"<think>x</think>y"},
       "",
       {}},
      {"an unclosed think block shows nothing",
       ToolCallFormat::Json,
       {"<think>", "still thinking"},
       {"", ""},
       "",
       {}},
      {"a think prefix is released at finish", ToolCallFormat::Json, {"<thi"}, {""}, "<thi", {}},
      {"leading white space is dropped for good",
       ToolCallFormat::Json,
       {"  ", "\n", " a", " b"},
       {"", "", "a", " b"},
       "",
       {}},
      {"held back end comes out at finish", ToolCallFormat::Json, {"x <tool_"}, {"x "}, "<tool_", {}},
      {"text after the tool section is never shown",
       ToolCallFormat::Json,
       {"ok " + json_block + " trailing"},
       {"ok "},
       "",
       {{"call_ardvex_0", "f", R"({"x":1})"}}},
      {"a character split over pieces is shown whole",
       ToolCallFormat::Json,
       {"\xe4\xbd", "\xa0\xe5", "\xa5\xbd"},
       {"", "你", "好"},
       "",
       {}},
      {"xml function call after reasoning",
       ToolCallFormat::XmlFunction,
       {"<think>t</think>", "Sure.", "\n<tool_call>\n<function=get>\n<parameter=city>\nParis\n</parameter>\n",
        "<parameter=n>\n3\n</parameter>\n</function>\n</tool_call>"},
       {"", "Sure.", "\n", ""},
       "",
       {{"call_ardvex_0", "get", R"({"city":"Paris","n":3})"}}},
      {"dsml block",
       ToolCallFormat::Dsml,
       {"Let me check.",
        "<｜DSML｜tool_calls><｜DSML｜invoke name=\"f\"></｜DSML｜invoke></｜DSML｜tool_calls>"},
       {"Let me check.", ""},
       "",
       {{"call_ardvex_0", "f", "{}"}}},
      {"dsml short spelling held back", ToolCallFormat::Dsml, {"a<tool_c", "alls>"}, {"a", ""}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolCallStream stream(c.format);
    ASSERT_EQ(c.pieces.size(), c.pushes.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(stream.push(c.pieces[i]), c.pushes[i]) << i;
    auto done = stream.finish(0);
    EXPECT_EQ(done.content, c.final_content);
    EXPECT_EQ(done.calls, c.calls);
  }
}

// An answer cut at a limit while a marker was being written never shows the
// marker's start; one that ended by itself keeps what it held back.
TEST(ProtocolToolStream, ACutAnswerDropsAnOpenMarkersStart) {
  struct Case {
    ToolCallFormat format;
    std::vector<std::string> pieces;
    std::string ended;  // finish content when the output ended by itself
    std::string cut;    // and when it was cut at a limit
  };
  const std::vector<Case> cases = {
      {ToolCallFormat::Json, {"<t"}, "<t", ""},
      {ToolCallFormat::Json, {"<tool"}, "<tool", ""},
      {ToolCallFormat::Json, {"<tool_ca"}, "<tool_ca", ""},
      {ToolCallFormat::Json, {"ok <", "tool"}, "<tool", ""},
      {ToolCallFormat::XmlFunction, {"a <"}, "<", ""},
      {ToolCallFormat::Dsml, {"x", "<｜DSML｜tool"}, "<｜DSML｜tool", ""},
      // Text that cannot start a marker and an opened tool section stay as they were.
      {ToolCallFormat::Json, {"a < b"}, "", ""},
      {ToolCallFormat::Json, {"<tool_call>{\"na"}, "", ""},
      {ToolCallFormat::Json, {"<think>a</think>", "<tool_"}, "<tool_", ""},
  };
  for (const auto& c : cases) {
    for (const OutputEnd end : {OutputEnd::ended, OutputEnd::cut}) {
      SCOPED_TRACE(c.pieces.back() + (end == OutputEnd::cut ? " (cut)" : " (ended)"));
      ToolCallStream stream(c.format);
      std::string shown;
      for (const auto& piece : c.pieces) shown += stream.push(piece);
      const auto done = stream.finish(0, end);
      EXPECT_EQ(done.content, end == OutputEnd::cut ? c.cut : c.ended) << "after " << shown;
      EXPECT_TRUE(done.calls.empty());
    }
  }
}

TEST(ProtocolToolStream, FinishNumbersCallsFromTheGivenId) {
  ToolCallStream stream(ToolCallFormat::Json);
  stream.push("<tool_call>{\"name\":\"a\"}</tool_call><tool_call>{\"name\":\"b\"}</tool_call>");
  auto done = stream.finish(7);
  ASSERT_EQ(done.calls.size(), 2u);
  EXPECT_EQ(done.calls[0].id, "call_ardvex_7");
  EXPECT_EQ(done.calls[1].id, "call_ardvex_8");
}

TEST(ProtocolToolStream, DsmlBlockCompleteOnceClosed) {
  struct Case {
    ToolCallFormat format;
    std::vector<std::string> pieces;
    std::vector<bool> complete_after;
  };
  const Case cases[] = {
      {ToolCallFormat::Dsml,
       {"<think>x</think>", "<｜DSML｜tool_calls>", "<｜DSML｜invoke name=\"f\"></｜DSML｜invoke>",
        "</｜DSML｜tool_calls>"},
       {false, false, false, true}},
      {ToolCallFormat::Dsml, {"<tool_calls>", "</tool_calls>"}, {false, true}},
      // The closing marker must follow the opening one of the same spelling.
      {ToolCallFormat::Dsml, {"</tool_calls>", "<tool_calls>"}, {false, false}},
      {ToolCallFormat::Dsml, {"<think><tool_calls></tool_calls>"}, {false}},
      {ToolCallFormat::Json, {"<tool_calls></tool_calls>"}, {false}},
  };
  for (const auto& c : cases) {
    ToolCallStream stream(c.format);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      stream.push(c.pieces[i]);
      EXPECT_EQ(stream.dsml_block_complete(), c.complete_after[i]) << c.pieces[i];
    }
  }
}

TEST(ProtocolToolStream, TextAfterThinkBlock) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<think>a</think>b</think>c", "b</think>c"},
      {"<think>a", std::nullopt},
      {"<thi", std::nullopt},
      {"", std::nullopt},
      {"x<think>a</think>b", "x<think>a</think>b"},
      {" <think>a</think>", " <think>a</think>"},
      {"<think></think>", ""},
  };
  for (const auto& c : cases) {
    auto got = text_after_think_block(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ardvex::protocol
