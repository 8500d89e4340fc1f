#include <gtest/gtest.h>

#include "punc/out_dict.hpp"

namespace ardvex::onnx {
namespace {

TEST(OnnxPuncOutDict, ReadsLabelTables) {
  struct Case {
    std::string text;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases{
      {"<space> 0\n\uFF0C\t1\n", {" ", "\uFF0C"}},
      {"<space> 0\r\n\uFF0C 1\r\n\r\n\n\u3002 2", {" ", "\uFF0C", "\u3002"}},
      {"\u3002 2\n<space> 0\n\uFF0C 1\n", {" ", "\uFF0C", "\u3002"}},
      // The last space or tab separates; the label keeps its own spaces.
      {"a label 0\nx y\tz 1\n", {"a label", "x y\tz"}},
      // A repeated id keeps its last label; "+" and padding are accepted.
      {"first 0\nsecond 0\nthird\t+1\v\n", {"second", "third"}},
      {"<space>  0\n", {"<space> "}},
  };
  for (const Case& c : cases) {
    auto labels = parse_out_dict(c.text);
    ASSERT_TRUE(labels) << c.text << ": " << labels.error().context;
    EXPECT_EQ(*labels, c.labels) << c.text;
  }
}

TEST(OnnxPuncOutDict, RefusesBadTablesWithTheirMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {"<space> 0\nnoseparator\r\n", "out_dict 行缺 id: noseparator"},
      {"<space> 0\n\uFF0C x\n", "out_dict id 非数字: \uFF0C x"},
      {"<space> 0\ntrailing \n", "out_dict id 非数字: trailing "},
      {"<space> -1\n", "out_dict id 非数字: <space> -1"},
      {"<space> ++1\n", "out_dict id 非数字: <space> ++1"},
      {"<space> 18446744073709551616\n", "out_dict id 非数字: <space> 18446744073709551616"},
      {"", "out_dict 为空"},
      {"\r\n\n\r\n", "out_dict 为空"},
      {"a 0\nb 1\nd 3\n", "out_dict id 不连续（缺 id 2）"},
      {"b 1\nc 2\n", "out_dict id 不连续（缺 id 0）"},
      // A huge id is reported, not allocated.
      {"a 0\nb 18446744073709551615\n", "out_dict id 不连续（缺 id 1）"},
      // Parsing stops at the first bad line.
      {"a 0\nbad\nc x\n", "out_dict 行缺 id: bad"},
  };
  for (const Case& c : cases) {
    auto labels = parse_out_dict(c.text);
    ASSERT_FALSE(labels) << c.text;
    EXPECT_EQ(labels.error().context, c.message);
  }
}

}  // namespace
}  // namespace ardvex::onnx
