#include "ardvex/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvex {
namespace {

TEST(CommonUtf8, DecodesOneCharacterOrNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<char32_t> code_point;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"ascii", "a", U'a', 1},
      {"nul", std::string(1, '\0'), U'\0', 1},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2},
      {"three bytes", "\xE4\xBD\xA0", U'\u4F60', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"largest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"stray continuation", "\x80", std::nullopt, 0},
      {"invalid lead", "\xFF", std::nullopt, 0},
      {"overlong two bytes", "\xC0\xAF", std::nullopt, 0},
      {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, 0},
      {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt, 0},
      {"surrogate", "\xED\xA0\x80", std::nullopt, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
      {"truncated", "\xE4\xBD", std::nullopt, 0},
      {"continuation missing", "\xE4\x41\xA0", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = decode_utf8(c.bytes, 0);
    ASSERT_EQ(got.has_value(), c.code_point.has_value()) << c.name;
    const Utf8Char lossy = decode_utf8_lossy(c.bytes, 0);
    if (got) {
      EXPECT_EQ(got->code_point, *c.code_point) << c.name;
      EXPECT_EQ(got->length, c.length) << c.name;
      EXPECT_EQ(lossy.code_point, *c.code_point) << c.name;
    } else {
      EXPECT_EQ(lossy.code_point, kReplacementChar) << c.name;
      EXPECT_EQ(lossy.length, 1u) << c.name;
    }
  }
}

TEST(CommonUtf8, DecodesAtAnOffsetWithinTheText) {
  const std::string s = "a\xE4\xBD\xA0\xF0\x9F";
  EXPECT_EQ(decode_utf8(s, 1)->length, 3u);
  EXPECT_FALSE(decode_utf8(s, 4));  // the four-byte sequence is cut short
}

TEST(CommonUtf8, ChecksAndRepairsText) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"模型 ✓ 😀", true, "模型 ✓ 😀"},
      {"a\x80z", false, "a\xEF\xBF\xBDz"},
      {"\xE4\xBD", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xC0\xAFy", false, "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\xE4\xBD\xA0\xFF", false, "\xE4\xBD\xA0\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.bytes;
  }
}

TEST(CommonUtf8, CompletePrefixLeavesOutAnUnfinishedCharacter) {
  struct Case {
    std::string bytes;
    std::size_t prefix;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"a\xE4", 1},
      {"a\xE4\xBD", 1},
      {"a\xE4\xBD\xA0", 4},
      {"\xF0\x9F\x98", 0},
      {"\xF0\x9F\x98\x80", 4},
      {"ab\x80", 3},  // a stray continuation is not waiting for anything
      {"ab\xFF", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_utf8_prefix(c.bytes), c.prefix) << c.bytes;
}

TEST(CommonUtf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string start;
    std::string end;
    std::string both;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"\u3000 x y\u00A0\n", "x y\u00A0\n", "\u3000 x y", "x y"},
      {"\u2028x\u205F", "x\u205F", "\u2028x", "x"},
      {"\u0085x\u1680\u202F", "x\u1680\u202F", "\u0085x", "x"},
      {"a\u200Bb", "a\u200Bb", "a\u200Bb", "a\u200Bb"},              // zero width space is not white space
      {"\x80 x \xE4", "\x80 x \xE4", "\x80 x \xE4", "\x80 x \xE4"},  // invalid bytes stop trimming
      {" \xE4\xBD\xA0 ", "\xE4\xBD\xA0 ", " \xE4\xBD\xA0", "\xE4\xBD\xA0"},
      {"x\xE2\xE2\x80\x83", "x\xE2\xE2\x80\x83", "x\xE2", "x\xE2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_ws_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_unicode_ws_end(c.text), c.end) << c.text;
    EXPECT_EQ(trim_unicode_ws(c.text), c.both) << c.text;
  }
  EXPECT_EQ(unicode_whitespace_at("a\u3000", 1), 3u);
  EXPECT_EQ(unicode_whitespace_at("a\u3000", 0), 0u);
  EXPECT_EQ(unicode_whitespace_at("a", 5), 0u);
  EXPECT_EQ(unicode_whitespace_at("\xC0\xA0", 0), 0u);  // an overlong space is no space
}

}  // namespace
}  // namespace ardvex
