#include "text/utf8_text.hpp"

#include <gtest/gtest.h>

namespace ardvex::protocol::text {
namespace {

TEST(ProtocolText, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string input;
    std::string start, end, both;
  };
  const Case cases[] = {
      {" \t\na b\r\n", "a b\r\n", " \t\na b", "a b"},
      {"\u3000你好\u00a0", "你好\u00a0", "\u3000你好", "你好"},
      {"\u2028\u2029", "", "", ""},
      {"", "", "", ""},
      // Bytes that are not UTF-8 are kept, never taken for white space.
      {"\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.input), c.start);
    EXPECT_EQ(trim_end(c.input), c.end);
    EXPECT_EQ(trim(c.input), c.both);
  }
}

TEST(ProtocolText, CompletePrefixLeavesOutAnUnfinishedCharacter) {
  struct Case {
    std::string input;
    std::size_t expected;
  };
  const Case cases[] = {
      {"abc", 3},       {"a\xe4\xbd\xa0", 4},  // 你 complete
      {"a\xe4\xbd", 1}, {"a\xe4", 1},         {"\xf0\x9f\x98", 0}, {"\xf0\x9f\x98\x80", 4},
      {"a\x80", 2},  // a stray continuation byte is not waited for
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_prefix_length(c.input), c.expected);
}

}  // namespace
}  // namespace ardvex::protocol::text
