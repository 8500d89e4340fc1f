#include "ardvex/cloud/dataset_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;

records::Recipe recipe(std::string kind = "term_pairs") {
  records::Recipe r;
  r.id = "r";
  r.title = "t";
  r.input.kind = std::move(kind);
  return r;
}

std::string pairs(int n, int first = 0, const std::string& en = "Term") {
  std::string out;
  for (int i = first; i < first + n; ++i)
    out += "术语" + std::to_string(i) + "\t" + en + " " + std::to_string(i) + "\n";
  return out;
}

std::string samples(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += R"({"messages":[{"role":"user","content":"问题 )" + std::to_string(i) +
           R"("},{"role":"assistant","content":"这是一个足够长的回答，编号 )" + std::to_string(i) +
           R"("}]})" + "\n";
  }
  return out;
}

TEST(CloudDatasetCheck, GlossaryReports) {
  records::Recipe tight = recipe();
  tight.input.minRows = 10;
  tight.input.recommendRows = 50;
  struct Case {
    std::string name;
    records::Recipe recipe;
    std::string text;
    std::uint64_t count;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  const std::string hint = "每行用制表符或逗号分隔，中文在前、英文在后";
  std::string many;
  for (int i = 0; i < 5001; ++i)
    many += i % 100 == 0 ? "bad line\n" : "词" + std::to_string(i) + "\tWord " + std::to_string(i) + "\n";
  const std::string sample_pairs =
      "明德教育研究院\tmingde institute of education\n内在动机\tINTRINSIC "
      "MOTIVATION\n元认知\tMetacognition\n";
  const Case cases[] = {
      {"empty", recipe(), "", 0, {"文件没有任何数据行"}, {}},
      {"comments only", recipe(), "\n# note\n   \r\n", 0, {"文件没有任何数据行"}, {}},
      {"25% bad", recipe(), pairs(9) + "junk\n" + pairs(3, 9), 12, {}, {"1 行格式不符、已跳过"}},
      {"33% bad",
       recipe(),
       pairs(8) + "x\ny\nz\nw\n",
       8,
       {"格式不对：12 行里有 4 行不符合要求（" + hint + "）"},
       {}},
      {"seven",
       recipe(),
       pairs(7),
       7,
       {"术语太少（仅 7 条，本方案至少需 8 条才炼得出有意义的模型，否则白花算力）"},
       {}},
      {"eight", recipe(), pairs(8), 8, {}, {}},
      {"crlf and comments", recipe(), "# head\r\n" + pairs(8) + "\r\n", 8, {}, {}},
      {"between min and recommended", tight, pairs(20), 20, {}, {"术语偏少（20 条，建议 50+ 条效果更稳）"}},
      {"too many lines",
       recipe(),
       many,
       4950,
       {"术语过多（5001 条，上限 5000 条）"},
       {"51 行格式不符、已跳过"}},
      {"duplicates 40%",
       recipe(),
       pairs(6) + pairs(4),
       10,
       {"重复率过高（4/10 条中文重复），多样性不足、炼不出好效果"},
       {}},
      {"duplicates 30%", recipe(), pairs(7) + pairs(3), 10, {}, {"有 3 条重复中文术语"}},
      {"english column in chinese",
       recipe(),
       pairs(7) + pairs(3, 7, "中文"),
       10,
       {"英文列疑似不是英文（3/10 条含中文）——请确认是「中文→英文」对照、列顺序没反"},
       {}},
      {"english column mostly english",
       recipe(),
       pairs(8) + pairs(2, 8, "中文"),
       10,
       {},
       {"2 条英文列含中文，请核对"}},
      {"short terms",
       recipe(),
       pairs(7) + "甲\tA\n乙\tB\n丙\tC\n",
       10,
       {},
       {"3 条术语过短（单字符），质量可能偏低"}},
      {"builtin sample",
       recipe(),
       sample_pairs + pairs(5),
       8,
       {},
       {"这是内置样例数据——可先拿它跑通，正式用请换成你自己的术语表"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatasetReport r = validate_dataset(c.recipe, c.text);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.ok(), c.errors.empty());
  }
}

TEST(CloudDatasetCheck, LongTermsAreReportedOnce) {
  records::Recipe r = recipe();
  r.input.maxFieldChars = 4;
  const DatasetReport report = validate_dataset(r, pairs(8) + "长长长长长\tx y\n");
  EXPECT_EQ(report.errors, std::vector<std::string>{"有术语过长（单条上限 4 字符）"});
}

TEST(CloudDatasetCheck, SplitsAtTheFirstSeparator) {
  EXPECT_EQ(split_term_pair_line("苹果,apple,fruit"), (TermPair{"苹果", "apple,fruit"}));
  EXPECT_EQ(split_term_pair_line(" 苹果\t apple, red \t"), (TermPair{"苹果", "apple, red"}));
  EXPECT_FALSE(split_term_pair_line("苹果").has_value());
  EXPECT_FALSE(split_term_pair_line("苹果\t  ").has_value());
}

TEST(CloudDatasetCheck, DialogueReports) {
  const std::string json_hint =
      R"(每行一条 JSON：{"messages":[{"role":"user",…},{"role":"assistant",…}]}，末条须是 assistant)";
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t count;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  std::string short_answers;
  for (int i = 0; i < 8; ++i)
    short_answers +=
        "问题" + std::to_string(i) + "\t" + (i < 3 ? "好" : "这个回答的长度已经超过十个字了") + "\n";
  std::string long_answers;
  for (const char* q : {"长问一", "长问二"}) {
    std::string answer;
    for (int i = 0; i < 2001; ++i) answer += "长";
    long_answers += std::string(q) + "\t" + answer + "\n";
  }
  const Case cases[] = {
      {"valid json lines", samples(8), 8, {}, {}},
      {"long contents are reported once",
       samples(6) + long_answers,
       8,
       {"有对话内容过长（单条上限 2000 字符）"},
       {}},
      {"last from user and lone assistant are unusable",
       samples(8) +
           R"({"messages":[{"role":"assistant","content":"a"},{"role":"user","content":"q"}]})"
           "\n" +
           R"({"messages":[{"role":"assistant","content":"only"}]})"
           "\n",
       8,
       {},
       {"2 行格式不符、已跳过"}},
      {"mostly broken json",
       samples(2) + "{not json\n{\"messages\":3}\n",
       2,
       {"格式不对：4 行里有 2 行不符合要求（" + json_hint + "）",
        "样例太少（仅 2 条，本方案至少需 8 条才炼得出有意义的模型，否则白花算力）"},
       {}},
      {"tab line in a json file counts", samples(7) + "再问一个问题\t这是一个足够长的回答内容\n", 8, {}, {}},
      {"short answers", short_answers, 8, {}, {"3 条回答过短（不足 10 字），风格信号弱、效果可能不明显"}},
      {"repeated questions",
       samples(6) + samples(4),
       10,
       {"重复率过高（4/10 条提问重复），多样性不足、炼不出好效果"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatasetReport r = validate_dataset(recipe("chat_samples"), c.text);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.warnings, c.warnings);
  }
  const DatasetReport unknown = validate_dataset(recipe("images"), samples(8));
  EXPECT_EQ(unknown.errors,
            std::vector<std::string>{"这个方案要的数据形态（images）当前客户端还不认识——升级 ardvex 后再试"});
  EXPECT_EQ(unknown.count, 0u);
}

TEST(CloudDatasetCheck, RowsAreWhatWasChecked) {
  const auto glossary = dataset_rows(recipe(), "# c\n苹果\tapple\nbad\n梨,pear\n");
  EXPECT_EQ(nlohmann::json(glossary), nlohmann::json::parse(R"([["苹果","apple"],["梨","pear"]])"));
  const auto dialogue = dataset_rows(
      recipe("chat_samples"),
      R"({"messages":[{"role":" system ","content":" s "},{"role":"user","content":"q"},{"role":"assistant","content":"a"},{"role":"user"}]})"
      "\n问\t答\n");
  EXPECT_EQ(nlohmann::json(dialogue), nlohmann::json::parse(R"([
      {"messages":[{"content":"s","role":"system"},{"content":"q","role":"user"},{"content":"a","role":"assistant"}]},
      {"messages":[{"content":"问","role":"user"},{"content":"答","role":"assistant"}]}])"));
}

TEST(CloudDatasetCheck, ReadingRefusesLargeAndNonTextFiles) {
  ardvex::testing::TempDir dir;
  const auto sized = [&](const char* name, std::uint64_t size) {
    const fs::path p = dir.path() / name;
    std::ofstream{p};
    fs::resize_file(p, size);
    return p;
  };
  EXPECT_TRUE(read_dataset_file(sized("limit.tsv", kDatasetFileLimit)).has_value());
  const fs::path over = sized("over.tsv", kDatasetFileLimit + 1);
  EXPECT_EQ(read_dataset_file(over).error().message, "数据文件过大（16.8 MB，上限 16 MB）——确认没选错文件？");
  const fs::path binary = dir.path() / "bin.tsv";
  std::ofstream(binary, std::ios::binary) << "\xff\xfe";
  EXPECT_TRUE(
      read_dataset_file(binary).error().message.starts_with("读不到数据文件 " + binary.string() + "："));
  EXPECT_TRUE(read_dataset_file(dir.path() / "missing.tsv").error().message.starts_with("读不到数据文件 "));
}

TEST(CloudDatasetCheck, CjkRanges) {
  EXPECT_TRUE(contains_cjk("abc中"));
  EXPECT_TRUE(contains_cjk("\U00020000"));
  EXPECT_FALSE(contains_cjk("かな and ascii"));
}

}  // namespace
}  // namespace ardvex::cloud
