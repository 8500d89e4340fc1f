// However generated text is cut into pieces, the streaming parsers hand out
// the same content and calls, and never show text they later take back (a
// partial marker shown and then found to start a tool call would be such text).
#include <gtest/gtest.h>

#include <random>

#include "ardvex/protocol/harmony_stream.hpp"
#include "ardvex/protocol/tool_calls.hpp"
#include "template_fixtures.hpp"
#include "test_printers.hpp"

namespace ardvex::protocol {
namespace {

std::vector<std::vector<std::string>> splittings(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  out.push_back({text});
  for (std::size_t size : {1u, 2u, 3u, 5u, 7u, 11u}) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size(); i += size) pieces.push_back(text.substr(i, size));
    out.push_back(pieces);
  }
  for (unsigned seed = 1; seed <= 25; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> len(0, 9);  // empty pieces too
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = std::min(len(rng), text.size() - i);
      pieces.push_back(text.substr(i, n));
      i += n;
    }
    out.push_back(pieces);
  }
  return out;
}

struct Outcome {
  std::string content;
  std::vector<ParsedToolCall> calls;
};

// Runs a stream over `pieces`, checking after every push that what was shown
// so far is a prefix of `reference` (when one is given).
template <class Stream, class Finish>
Outcome run(Stream& stream, const std::vector<std::string>& pieces, const std::string* reference,
            Finish finish) {
  Outcome out;
  for (const auto& piece : pieces) {
    out.content += stream.push(piece);
    if (reference) {
      EXPECT_TRUE(reference->starts_with(out.content)) << "shown: " << out.content;
    }
  }
  finish(stream, out);
  return out;
}

struct ToolCase {
  std::string fixture;
  ToolCallFormat format;
  std::string content;
  std::vector<std::pair<std::string, std::string>> calls;  // name, arguments
};

TEST(ProtocolStreamProperty, ToolCallStreamIgnoresHowOutputIsCut) {
  const ToolCase cases[] = {
      {"json-two-calls.txt",
       ToolCallFormat::Json,
       "Let me look that up — 我来查一下天气。",
       {{"get_weather", R"({"city":"Paris","days":3})"}, {"get_weather", R"({"city": "東京"})"}}},
      {"json-malformed-first.txt",
       ToolCallFormat::Json,
       "Comparing a < b and b <tool is not a call; 1 <tool_cal 2 neither.\n",
       {{"search", R"({"q":"x < y"})"}}},
      {"json-no-call.txt",
       ToolCallFormat::Json,
       "<think>not a reasoning block since a newline comes first</think> answer ✓ with emoji 😀 and a "
       "trailing <",
       {}},
      {"xml-code.txt",
       ToolCallFormat::XmlFunction,
       "I will run it.\n",
       {{"run_code",
         R"json({"code":"print(\"</parameter> is text here\")\nfor i in range(3):\n    print(i)","language":"python","timeout":30})json"},
        {"notify", R"({"message":"\"quoted\""})"}}},
      {"dsml-two-invokes.txt",
       ToolCallFormat::Dsml,
       "好的，我来查询。\n\n",
       {{"get_weather", R"({"city":"北京","days":3})"}, {"note", R"({"text":"a </｜DSML｜parameter> b"})"}}},
      {"dsml-plain-spelling.txt",
       ToolCallFormat::Dsml,
       "Short <DSML｜ spelling follows ",
       {{"f", R"({"x":{"k":[1,2]}})"}}},
  };
  auto finish = [](ToolCallStream& s, Outcome& out) {
    auto done = s.finish(0);
    out.content += done.content;
    out.calls = std::move(done.calls);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = fixtures::fixture_text("outputs/" + c.fixture);
    std::vector<ParsedToolCall> expected_calls;
    for (const auto& [name, args] : c.calls) {
      expected_calls.push_back({make_tool_call_id(expected_calls.size()), name, args});
    }
    for (const auto& pieces : splittings(text)) {
      SCOPED_TRACE(pieces.size());
      ToolCallStream stream(c.format);
      auto out = run(stream, pieces, &c.content, finish);
      EXPECT_EQ(out.content, c.content);
      EXPECT_EQ(out.calls, expected_calls);
    }
  }
}

TEST(ProtocolStreamProperty, HarmonyStreamIgnoresHowOutputIsCut) {
  struct Case {
    std::string fixture;
    std::string final_text;
  };
  const Case cases[] = {
      {"harmony-final.txt", "Bonjour ! Ça va ? <|x|> is not a marker."},
      {"harmony-no-final.txt", ""},
  };
  auto finish = [](HarmonyStream& s, Outcome& out) { out.content += s.finish(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = fixtures::fixture_text("outputs/" + c.fixture);
    for (const auto& pieces : splittings(text)) {
      HarmonyStream stream;
      EXPECT_EQ(run(stream, pieces, &c.final_text, finish).content, c.final_text);
    }
  }
}

}  // namespace
}  // namespace ardvex::protocol
