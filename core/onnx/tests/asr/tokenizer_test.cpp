#include "ardvex/onnx/asr/tokenizer.hpp"

#include <gtest/gtest.h>

#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

const std::string kSpecials = "<blank> 0\n<unk> 1\n<pad> 2\n<sos> 3\n<eos> 4\n";

TEST(OnnxAsrTokens, ReadsTheGeneratedTable) {
  auto table = read_token_table(testing::kData / "tokens.txt");
  ASSERT_TRUE(table) << table.error().context;
  EXPECT_EQ(table->vocab_size(), 12u);
  EXPECT_EQ(table->blank(), 0);
  EXPECT_EQ(table->sos(), 3);
  EXPECT_EQ(table->eos(), 4);
  EXPECT_EQ(table->text_of(7), "你");
}

TEST(OnnxAsrTokens, LineEndsAndSeparators) {
  auto lf = parse_token_table(kSpecials + "a b 5\nx\t6\n+7 +7\n\n");
  auto crlf = parse_token_table(
      "<blank> 0\r\n<unk> 1\r\n<pad> 2\r\n<sos> 3\r\n<eos> 4\r\na b 5\r\nx\t6\r\n+7  +7\r\n\r\n");
  ASSERT_TRUE(lf) << lf.error().context;
  ASSERT_TRUE(crlf) << crlf.error().context;
  for (const auto* table : {&*lf, &*crlf}) {
    EXPECT_EQ(table->vocab_size(), 8u);
    EXPECT_EQ(table->text_of(5), "a b");
    EXPECT_EQ(table->text_of(6), "x");
  }
  EXPECT_EQ(lf->text_of(7), "+7");
  EXPECT_EQ(crlf->text_of(7), "+7 ");  // the separator is the last blank; the text keeps the other
}

TEST(OnnxAsrTokens, IdsLeaveGapsEmpty) {
  auto table = parse_token_table("<blank> 0\n<unk> 1\nx 5\n<pad> 7\n<sos> 8\n<eos> 9\n");
  ASSERT_TRUE(table) << table.error().context;
  EXPECT_EQ(table->vocab_size(), 10u);
  for (int64_t id : {2, 3, 4, 6}) EXPECT_EQ(table->text_of(id), "") << id;
  EXPECT_EQ(table->text_of(5), "x");
  for (int64_t id : {-1, 0, 1, 7, 8, 9, 10}) EXPECT_EQ(table->text_of(id), std::nullopt) << id;
}

TEST(OnnxAsrTokens, TheLowestIdOfASpecialTextWins) {
  auto table = parse_token_table("<eos> 9\n" + kSpecials);
  ASSERT_TRUE(table) << table.error().context;
  EXPECT_EQ(table->eos(), 4);
}

TEST(OnnxAsrTokens, RefusesMalformedTables) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {kSpecials + "abc\n", "tokens.txt 行缺少 id: abc"},
      {kSpecials + "word x\n", "tokens.txt id 非数字: word x"},
      {kSpecials + "word \n", "tokens.txt id 非数字: word "},
      {kSpecials + "word -3\n", "tokens.txt id 非数字: word -3"},
      {kSpecials + "word 99999999999999999999999\n", "tokens.txt id 非数字: word 99999999999999999999999"},
      {"", "tokens.txt 为空"},
      {"\r\n\n", "tokens.txt 为空"},
      {kSpecials + "again 3\n", "tokens.txt id 3 重复（词表错位）"},
      {"<blank> 0\n<unk> 1\n<pad> 2\n<eos> 4\n", "tokens.txt 缺特殊 token <sos>"},
      // A stray huge id would otherwise ask for a table of that many entries.
      {kSpecials + "huge 4000000000\n", "tokens.txt id 4000000000 超出上限 1000000"},
  };
  for (const auto& c : cases) {
    auto table = parse_token_table(c.text);
    ASSERT_FALSE(table) << c.error;
    EXPECT_EQ(table.error().context, c.error);
  }
  auto at_bound = parse_token_table(kSpecials + "last 1000000\n");
  ASSERT_TRUE(at_bound) << at_bound.error().context;
  EXPECT_EQ(at_bound->vocab_size(), 1'000'001u);
}

TEST(OnnxAsrTokens, MissingFileNamesThePath) {
  ardvex::testing::TempDir dir;
  auto table = read_token_table(dir.path() / "tokens.txt");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().kind, AsrDataErrc::Io);
  EXPECT_EQ(
      table.error().context.rfind("读 tokens.txt 失败: " + (dir.path() / "tokens.txt").string() + ": ", 0),
      0u);
}

TEST(OnnxAsrTokens, IdsToText) {
  auto table = read_token_table(testing::kData / "tokens.txt");
  ASSERT_TRUE(table);
  const struct {
    std::vector<int64_t> ids;
    std::string text;
  } cases[] = {
      {{5, 6}, "HELLO WORLD"},    {{3, 5, 4, 6, 0, 1, 2}, "HELLO WORLD"},  // special ids add nothing
      {{-1, 5, 12, 99}, "HELLO"}, {{9, 10, 11}, "ababc"},
      {{7, 8}, "你好"},           {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table->ids_to_text(c.ids), c.text);
}

}  // namespace
}  // namespace ardvex::onnx::asr
