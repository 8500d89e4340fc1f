#include "ardvex/common/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvex {
namespace {

TEST(CommonQuoted, EachStyleKeepsItsOwnRules) {
  struct Case {
    std::string text;
    std::string debug;
    std::string toml;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"", "\"\"", "\"\"", "\"\""},
      {"plain 模型", "\"plain 模型\"", "\"plain 模型\"", "\"plain 模型\""},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")", R"("\b\f")"},
      {std::string(1, '\0'), R"("\0")", R"("\u0000")", R"("\u0000")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")", R"("\u0001\u001F")", R"("\u0001\u001f")"},
      {"x\x7fy", R"("x\u{7f}y")", R"("x\u007Fy")", "\"x\x7fy\""},
      {"\xFF\x80", "\"\xFF\x80\"", "\"\xFF\x80\"", "\"\xFF\x80\""},
      {"run \"one\" then\ttwo", R"("run \"one\" then\ttwo")", R"("run \"one\" then\ttwo")",
       R"("run \"one\" then\ttwo")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.text, QuoteStyle::Debug), c.debug) << c.text;
    EXPECT_EQ(quoted(c.text, QuoteStyle::Toml), c.toml) << c.text;
    EXPECT_EQ(quoted(c.text, QuoteStyle::Json), c.json) << c.text;
  }
}

TEST(CommonQuoted, AppendsAfterWhatIsThere) {
  std::string out = "key=";
  append_quoted(out, "v\n", QuoteStyle::Json);
  append_quoted(out, "", QuoteStyle::Debug);
  EXPECT_EQ(out, "key=\"v\\n\"\"\"");
}

}  // namespace
}  // namespace ardvex
