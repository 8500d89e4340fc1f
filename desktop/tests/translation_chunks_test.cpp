#include "serve/translation_chunks.hpp"

#include <gtest/gtest.h>

namespace ardvex::desktop {
namespace {

std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(DesktopTranslationChunks, PrefersParagraphsThenLinesThenSentences) {
  const std::string a300 = repeated("a", 300);
  const std::string b299 = repeated("b", 299);
  const std::string l350 = repeated("l", 350);
  const std::string cjk = repeated("字", 1500);
  const struct {
    const char* name;
    std::string text;
    std::size_t limit;
    std::vector<std::string> want;
  } cases[] = {
      {"empty text", "", 600, {""}},
      {"only white space", " \n\n \n", 600, {" \n\n \n"}},
      {"two paragraphs of 300 do not share", a300 + "\n\n" + a300, 600, {a300, a300}},
      {"two paragraphs of 299 share", b299 + "\n\n" + b299, 600, {b299 + "\n\n" + b299}},
      {"blank paragraphs dropped", "x\n\n  \n\ny", 600, {"x\n\ny"}},
      {"long paragraph flushes the buffer, lines apart",
       "short\n\n" + l350 + "\n" + l350,
       600,
       {"short", l350, l350}},
      {"sentences end at a point before a space, not between digits",
       "Pi is 3.14 today. Next one! Done?",
       12,
       {"Pi is 3.14 t", "oday.", " Next one!", " Done?"}},
      {"chinese sentences end without spaces", "你好。好吗？好！", 7, {"你好。\n好吗？", "好！"}},
      {"blind cuts by characters", cjk, 600, {repeated("字", 600), repeated("字", 600), repeated("字", 300)}},
      {"limit 0 is 1", "ab", 0, {"a", "b"}},
      {"windows paragraphs are one paragraph", "ab\r\n\r\ncd", 3, {"ab\r", "\r", "cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_translation_text(c.text, c.limit), c.want) << c.name;
}

}  // namespace
}  // namespace ardvex::desktop
