#include <gtest/gtest.h>

#include <thread>

#include "punc/postprocess.hpp"

namespace ardvex::onnx {
namespace {

const std::vector<std::string> kLabels{" ", "\uFF0C", "\u3002", "\uFF1F", "\uFF01", "  "};
constexpr std::size_t kNone = 0, kComma = 1, kStop = 2, kDoubleSpace = 5;

struct PostprocessCase {
  std::vector<std::string> tokens;
  std::vector<std::size_t> classes;
  std::string assembled;
  std::string rewritten;
};

TEST(OnnxPuncPostprocess, AssemblesAndRewritesTokens) {
  const std::vector<PostprocessCase> cases{
      {{"hello", "world"}, {kNone, kNone}, "hello world", "Hello world"},
      {{"hello", "world"}, {kComma, kStop}, "hello\uFF0Cworld\u3002", "Hello, world."},
      {{"play", "##ing"}, {kNone, kStop}, "playing\u3002", "Playing."},
      {{"play", "##ing"}, {kComma, kNone}, "play\uFF0Cing", "Play, ing"},
      {{"你", "好"}, {kNone, kStop}, "你好\u3002", "你好\u3002"},
      {{"你", "好", "world"}, {kNone, kNone, kNone}, "你好world", "你好world"},
      {{"3", "apples"}, {kNone, kNone}, "3 apples", "3 apples"},
      {{"3", "个"}, {kNone, kNone}, "3个", "3个"},
      {{"ok", "so"}, {kStop, kNone}, "ok\u3002so", "Ok. So"},
      // A mark follows the first piece of a word directly.
      {{"un", "##like", "##ly", "yes"},
       {kComma, kNone, kNone, kNone},
       "un\uFF0Clikely yes",
       "Un, likely yes"},
      // A class outside the table counts as no mark.
      {{"a", "b"}, {17, kNone}, "a b", "A b"},
      // A label of two spaces leaves one space after the thinning.
      {{"你", "好"}, {kDoubleSpace, kNone}, "你 好", "你 好"},
      {{"a", "b"}, {kDoubleSpace, kNone}, "a b", "A b"},
  };
  for (const PostprocessCase& c : cases) {
    const std::string assembled = assemble_punctuated_text(c.tokens, c.classes, kLabels);
    EXPECT_EQ(assembled, c.assembled) << c.tokens.front();
    EXPECT_EQ(postprocess_punctuation(assembled, true), c.rewritten) << c.assembled;
  }
}

TEST(OnnxPuncPostprocess, RewritesTextsByTheRuleOrder) {
  struct Rewrite {
    std::string in;
    std::string out;
  };
  const std::vector<Rewrite> cases{
      {"i think so", "I think so"},
      {"i'm here", "I'm here"},
      {"i'd go", "I'd go"},
      {"i've seen", "I've seen"},
      {"i'll try", "I'll try"},
      {"so i said", "So I said"},
      {"yes i'm sure i'd say i've done what i'll do", "Yes I'm sure I'd say I've done what I'll do"},
      {" i i ", " I i "},
      {"so i", "So i"},
      {"so i\uFF0Cok", "So i, ok"},
      {"a.\n\tb", "A. B"},
      {"\uFF0Chello", "\uFF0Chello"},
      {"hello\uFF0C你好", "Hello,你好"},
      {"你好 world\uFF01", "你好 world!"},
      {"thanks\uFF01", "Thanks!"},
      {"why\uFF1F", "Why?"},
      {"a\uFF1Fb\uFF01c\u3002d", "A? B! C. D"},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
      {"1 apple", "1 apple"},
      // Full-width marks count as sentence ends, and any run of white
      // space after a mark shrinks to one space.
      {"你好\u3002  hello", "你好\u3002 Hello"},
      {"ok?\u3000yes", "Ok? Yes"},
      // "$" is the end of the whole text, not of a line.
      {"say ok\uFF0C\nnext", "Say ok\uFF0C\nnext"},
      {"x\ni think", "X\ni think"},
  };
  for (const Rewrite& c : cases) EXPECT_EQ(postprocess_punctuation(c.in, true), c.out) << c.in;
  EXPECT_EQ(postprocess_punctuation("hello. world", false), "hello. World");
}

TEST(OnnxPuncPostprocess, SpacesThinInOnePass) {
  const std::vector<std::string> labels{" ", "   ", "    "};
  EXPECT_EQ(assemble_punctuated_text({"你", "好"}, std::vector<std::size_t>{1, 0}, labels), "你  好");
  EXPECT_EQ(assemble_punctuated_text({"你", "好"}, std::vector<std::size_t>{2, 0}, labels), "你  好");
}

TEST(OnnxPuncPostprocess, RulesCompileOnceForConcurrentCallers) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = postprocess_punctuation("hello\uFF0Cworld\u3002 i think", true); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "Hello, world\u3002 I think");
}

}  // namespace
}  // namespace ardvex::onnx
