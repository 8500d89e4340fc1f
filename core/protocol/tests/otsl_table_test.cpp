#include <gtest/gtest.h>

#include <string>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "ocr_test_support.hpp"

namespace ardvex::protocol {
namespace {

using ocr_test::table;
using ocr_test::text;

struct TableCase {
  std::string raw;
  std::vector<OcrBlock> blocks;
};

TEST(ProtocolOtslTable, ConvertsTokensToBlocks) {
  const TableCase cases[] = {
      {"Hello<|im_end|>", {text("Hello")}},
      {"<|Bad|> and <||> stay", {text("<|Bad|> and <||> stay")}},
      {"a<|<|end_of_text|>b<|x/y_1|>c", {text("a<|bc")}},
      {"  abc  ", {text("abc")}},
      {" \n\t ", {}},
      {"", {}},
      {"<fcel>A<lcel><nl><fcel>x<fcel>y<nl>",
       {table(2, 2, {{"A", 0, 0, 1, 2}, {"x", 1, 0, 1, 1}, {"y", 1, 1, 1, 1}})}},
      {"<fcel>A<fcel>B<nl><ucel><fcel>C<nl>",
       {table(2, 2, {{"A", 0, 0, 2, 1}, {"B", 0, 1, 1, 1}, {"C", 1, 1, 1, 1}})}},
      {"<fcel>a<nl><fcel>b<fcel>c<nl>",
       {table(2, 2, {{"a", 0, 0, 1, 1}, {"", 0, 1, 1, 1}, {"b", 1, 0, 1, 1}, {"c", 1, 1, 1, 1}})}},
      {"Intro <fcel>1<nl> Outro", {text("Intro"), table(1, 1, {{"1", 0, 0, 1, 1}}), text("Outro")}},
      {"<fcel>a<nl><nl><fcel>b<nl>", {table(1, 1, {{"a", 0, 0, 1, 1}}), table(1, 1, {{"b", 0, 0, 1, 1}})}},
      {"<ched>Name<ched>Age<nl><fcel>Bob<fcel>30<nl>",
       {text("NameAge"), table(1, 2, {{"Bob", 0, 0, 1, 1}, {"30", 0, 1, 1, 1}})}},
      {"<lcel><ucel><nl>", {}},
      // xcel extends a cell both ways; the last row needs no row end.
      {"<fcel>big<lcel><fcel>r<nl><ucel><xcel><fcel>s<nl><fcel>t<ecel><ecel>",
       {table(3, 3,
              {{"big", 0, 0, 2, 2},
               {"r", 0, 2, 1, 1},
               {"s", 1, 2, 1, 1},
               {"t", 2, 0, 1, 1},
               {"", 2, 1, 1, 1},
               {"", 2, 2, 1, 1}})}},
      // Blank text between rows keeps the table going; an fcel content is trimmed.
      {"<fcel> a \n<nl>\n  <fcel>b<nl>", {table(2, 1, {{"a", 0, 0, 1, 1}, {"b", 1, 0, 1, 1}})}},
      // Text after a non-content cell ends the table.
      {"<ecel>note<fcel>z<nl>",
       {table(1, 1, {{"", 0, 0, 1, 1}}), text("note"), table(1, 1, {{"z", 0, 0, 1, 1}})}},
      // A cell whose content is missing at the very end.
      {"<fcel>", {table(1, 1, {{"", 0, 0, 1, 1}})}},
      {"<nl>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_otsl_output(c.raw), c.blocks) << c.raw;
}

TEST(ProtocolOtslTable, ReadsAModelPageWithCaptionAndSpans) {
  // Header tokens make no cells, so a header row becomes text before the
  // table and a row-header token's text splits the table it stands in.
  const std::string page =
      "Table 2: Accuracy by split\n"
      "<otsl><ched>Model<ched>Accuracy<nl>"
      "<fcel>Base<fcel>dev 81.2<fcel>test 80.4<nl>\n"
      "<fcel>Large<fcel>dev 85.0<fcel>test 84.1<nl>"
      "<fcel>Mean<fcel>83.1<lcel><nl>"
      "<rhed>Tiny<fcel>dev 60.3<nl></otsl>\n"
      "Numbers are averaged over three runs.<|im_end|>";
  const std::vector<OcrBlock> expected = {
      text("Table 2: Accuracy by split\nModelAccuracy"),
      table(3, 3,
            {{"Base", 0, 0, 1, 1},
             {"dev 81.2", 0, 1, 1, 1},
             {"test 80.4", 0, 2, 1, 1},
             {"Large", 1, 0, 1, 1},
             {"dev 85.0", 1, 1, 1, 1},
             {"test 84.1", 1, 2, 1, 1},
             {"Mean", 2, 0, 1, 1},
             {"83.1", 2, 1, 1, 2}}),
      text("Tiny"),
      table(1, 1, {{"dev 60.3", 0, 0, 1, 1}}),
      text("Numbers are averaged over three runs."),
  };
  EXPECT_EQ(parse_otsl_output(page), expected);
}

TEST(ProtocolOtslTable, RecognisesOtslText) {
  EXPECT_TRUE(is_otsl("<fcel>a<nl>"));
  EXPECT_TRUE(is_otsl("<nl><xcel>"));
  EXPECT_FALSE(is_otsl("<fcel>a<fcel>b"));
  EXPECT_FALSE(is_otsl("<nl><ched>"));
  EXPECT_FALSE(is_otsl("<FCEL>a<NL>"));
}

TEST(ProtocolOtslTable, LoopingRowIsCutAtTheCellLimit) {
  std::string raw;
  for (int i = 0; i < 20000; ++i) raw += "<fcel>7";
  raw += "<nl>";
  const auto blocks = parse_otsl_output(raw);
  const auto* t = ocr_test::only_table(blocks);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows, 1u);
  EXPECT_EQ(t->cols, kMaxOtslRowCells);
  EXPECT_EQ(t->cells.size(), kMaxOtslRowCells);
}

TEST(ProtocolOtslTable, LoopingRowsStayWithinTheGridBudget) {
  // One wide row followed by endless narrow rows would pad to a grid of
  // rows × 4096 slots without the budget.
  std::string raw;
  for (std::size_t i = 0; i < kMaxOtslRowCells; ++i) raw += "<ecel>";
  raw += "<nl>";
  for (int i = 0; i < 100000; ++i) raw += "<fcel>r<nl>";
  const auto blocks = parse_otsl_output(raw);
  const auto* t = ocr_test::only_table(blocks);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cols, kMaxOtslRowCells);
  EXPECT_EQ(t->rows, kMaxOcrTableSlots / kMaxOtslRowCells);
  EXPECT_LE(t->rows * t->cols, kMaxOcrTableSlots);
  EXPECT_EQ(t->cells.size(), t->rows * t->cols);
  EXPECT_EQ(t->cells.back().row, t->rows - 1);
}

TEST(ProtocolOtslTable, TruncatedOutputKeepsWhatArrived) {
  EXPECT_EQ(
      parse_otsl_output("Header\n<otsl><fcel>a<fcel>b<nl><fcel>c<fce"),
      (std::vector<OcrBlock>{
          text("Header"),
          table(2, 2, {{"a", 0, 0, 1, 1}, {"b", 0, 1, 1, 1}, {"c<fce", 1, 0, 1, 1}, {"", 1, 1, 1, 1}})}));
}

}  // namespace
}  // namespace ardvex::protocol
