#include <gtest/gtest.h>

#include <string>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "ocr_test_support.hpp"

namespace ardvex::protocol {
namespace {

using ocr_test::table;
using ocr_test::text;

TEST(ProtocolHtmlTables, NormalisesTablesBetweenText) {
  struct Case {
    std::string raw;
    std::vector<OcrBlock> blocks;
  };
  const Case cases[] = {
      {"Intro<TABLE><TR><TD>a</TD></TR></TABLE>Outro",
       {text("Intro"), table(1, 1, {{"a", 0, 0, 1, 1}}), text("Outro")}},
      {"<table><tr><td rowspan=2>A</td><td>B</td></tr><tr><td>C</td></tr></table>",
       {table(2, 2, {{"A", 0, 0, 2, 1}, {"B", 0, 1, 1, 1}, {"C", 1, 1, 1, 1}})}},
      {"<table><tr><td rowspan=5>A</td></tr><tr><td>B</td></tr></table>",
       {table(2, 2, {{"A", 0, 0, 2, 1}, {"B", 1, 1, 1, 1}})}},
      {"<table><tr></tr></table>", {}},
      {"before <table><tr></tr></table> after", {text("before"), text("after")}},
      {"<table><tr><td>a", {text("<table><tr><td>a")}},
      {"Intro <table><tr><td>a", {text("Intro"), text("<table><tr><td>a")}},
      // A colspan spreads the column count; a header cell counts like a data cell.
      {"<table><thead><tr><th colspan=\"2\">Head</th></tr></thead>"
       "<tbody><tr><td>l</td><td>r</td></tr></tbody></table>",
       {table(2, 2, {{"Head", 0, 0, 1, 2}, {"l", 1, 0, 1, 1}, {"r", 1, 1, 1, 1}})}},
      // A rowspan block in the middle: the next row's cursor jumps over it.
      {"<table><tr><td>a</td><td rowspan='2' colspan='2'>M</td><td>b</td></tr>"
       "<tr><td>c</td><td>d</td></tr></table>",
       {table(
           2, 4,
           {{"a", 0, 0, 1, 1}, {"M", 0, 1, 2, 2}, {"b", 0, 3, 1, 1}, {"c", 1, 0, 1, 1}, {"d", 1, 3, 1, 1}})}},
      // Two tables, and markup that a model left unfinished inside a row.
      {"<table><tr><td>1</td></tr></table>mid<table><tr><td>2<td>3</tr></table>",
       {table(1, 1, {{"1", 0, 0, 1, 1}}), text("mid"), table(1, 1, {{"23", 0, 0, 1, 1}})}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_html_tables(c.raw), c.blocks) << c.raw;
}

TEST(ProtocolHtmlTables, ReadsRowCells) {
  struct Case {
    std::string row;
    std::vector<HtmlRowCell> cells;
  };
  const Case cases[] = {
      {"<td><b>x</b> &amp;lt; y</td>", {{"x &lt; y", 1, 1}}},
      {"<td>&nbsp;</td>", {{" ", 1, 1}}},
      {"<td>&lt;a&gt; &quot;q&quot; &#39;s&#39; &amp;</td>", {{"<a> \"q\" 's' &", 1, 1}}},
      {"<TH COLSPAN=2>h</TH><td rowspan=3>v</td>", {{"h", 2, 1}, {"v", 1, 3}}},
      {"<td>a</th><th>b", {{"a", 1, 1}, {"b", 1, 1}}},
      {"<td> 1 > 0 <i </td>", {{"1  0 <i", 1, 1}}},
      {"<td", {}},
      {"no cells", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_html_row_cells(c.row), c.cells) << c.row;
}

TEST(ProtocolHtmlTables, ReadsSpanAttributes) {
  struct Case {
    std::string tag;
    std::size_t span;
  };
  const Case cases[] = {
      {"<td colspan=\"3\"", 3},   {"<td colspan='3'", 3},
      {"<td colspan = 3", 3},     {"<td COLSPAN=3", 3},
      {"<td data-colspan=3", 1},  {"<td data-colspan=9 colspan=3", 3},
      {"<td xcolspan=3", 1},      {"<td colspan=0", 1},
      {"<td colspan=abc", 1},     {"<td colspan 3", 1},
      {"<td colspan=5000", 1000}, {"<td colspan=1234567890123456789012345", 1},
      {"<td colspan=\"'2x", 2},   {"<td", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(html_span_attribute(c.tag, "colspan"), c.span) << c.tag;
}

TEST(ProtocolHtmlTables, FindsIgnoringAsciiCase) {
  EXPECT_EQ(find_ascii_case_insensitive("ab<TaBlE", "<table"), 2u);
  EXPECT_EQ(find_ascii_case_insensitive("abc", ""), 0u);
  EXPECT_EQ(find_ascii_case_insensitive("", ""), 0u);
  EXPECT_EQ(find_ascii_case_insensitive("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(find_ascii_case_insensitive("<td>", "<TH"), std::string_view::npos);
}

TEST(ProtocolHtmlTables, RowStopsPastTheColumnLimit) {
  std::string row = "<table><tr>";
  for (int i = 0; i < 5000; ++i) row += "<td>c</td>";
  row += "</tr><tr><td colspan=1000>w</td><td colspan=1000>w</td></tr></table>";
  const auto blocks = parse_html_tables(row);
  const auto* t = ocr_test::only_table(blocks);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cols, kMaxHtmlTableColumn + 1);
  EXPECT_EQ(t->rows, 2u);
  EXPECT_EQ(t->cells.size(), kMaxHtmlTableColumn + 1 + 2);
}

TEST(ProtocolHtmlTables, LoopingSpansStayWithinTheGridBudget) {
  // Each row is short to write but spans a thousand columns and rows.
  std::string raw = "<table>";
  for (int i = 0; i < 20000; ++i) {
    raw += "<tr><td rowspan=1000 colspan=1000>x</td><td colspan=1000>y</td><td>z</td></tr>";
  }
  raw += "</table>after";
  const auto blocks = parse_html_tables(raw);
  ASSERT_EQ(blocks.size(), 2u);
  const auto& t = std::get<OcrTable>(blocks[0]);
  EXPECT_LE(t.rows * t.cols, kMaxOcrTableSlots);
  EXPECT_GE(t.rows, 1u);
  for (const auto& cell : t.cells) {
    ASSERT_LT(cell.row, t.rows);
    ASSERT_LE(cell.row + cell.row_span, t.rows);
    ASSERT_LE(cell.col + cell.col_span, t.cols);
  }
  EXPECT_EQ(blocks[1], text("after"));
  EXPECT_FALSE(render_table_html(t).empty());
}

TEST(ProtocolHtmlTables, DeeplyNestedTablesNeedNoStack) {
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw += "<table><tr><td>";
  raw += "core";
  for (int i = 0; i < 100000; ++i) raw += "</td></tr></table>";
  const auto blocks = parse_html_tables(raw);
  // The outermost table ends at the first closing tag; the rest stays text.
  ASSERT_FALSE(blocks.empty());
  const auto* t = std::get_if<OcrTable>(&blocks[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows, 1u);
  EXPECT_EQ(t->cells.size(), 1u);
}

}  // namespace
}  // namespace ardvex::protocol
