#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sampling.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

TEST(EngineUtf8Stream, TextOnlyWhenCharactersAreComplete) {
  struct Case {
    const char* name;
    std::vector<std::string> pushes;
    std::vector<std::string> emitted;
  };
  const std::vector<Case> cases = {
      {"ascii passes through", {"ab", "c"}, {"ab", "c"}},
      {"three-byte character split over tokens", {"\xe4\xbd", "\xa0", "好"}, {"", "你", "好"}},
      {"four-byte emoji split in single bytes", {"\xf0", "\x9f", "\x98", "\x80!"}, {"", "", "", "😀!"}},
      {"complete text with a started character", {"a\xe4", "\xbd\xa0"}, {"a", "你"}},
      {"stray continuation byte becomes a replacement", {"\x80x"}, {"\xef\xbf\xbdx"}},
      {"invalid lead byte", {"\xffy"}, {"\xef\xbf\xbdy"}},
      {"broken sequence then text", {"\xe4\xbd", "z"}, {"", "\xef\xbf\xbd\xef\xbf\xbdz"}},
      {"empty piece", {""}, {""}},
  };
  for (const auto& c : cases) {
    Utf8Stream stream;
    std::vector<std::string> got;
    for (const auto& p : c.pushes) got.push_back(stream.push(p));
    EXPECT_EQ(got, c.emitted) << c.name;
    for (const auto& g : got) EXPECT_TRUE(text::is_valid_utf8(g)) << c.name;
  }
}

TEST(EngineUtf8Stream, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\u3000 x y\u00a0\n"), "x y");
  EXPECT_EQ(text::trim_end(" x \u2028"), " x");
  EXPECT_EQ(text::split_whitespace("a\u3000\u3000b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xc0\xaf"));      // an overlong form
  EXPECT_TRUE(text::is_valid_utf8("模型 ✓"));
}

}  // namespace
}  // namespace ardvex::llamacpp
