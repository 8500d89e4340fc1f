#include <gtest/gtest.h>

#include <string>

#include "ardvex/protocol/ocr_parsers.hpp"
#include "ocr_test_support.hpp"

namespace ardvex::protocol {
namespace {

using ocr_test::table;
using ocr_test::text;

struct MarkupCase {
  std::string raw;
  std::vector<OcrBlock> blocks;
};

TEST(ProtocolGroundingTags, KeepsContentAndDropsLabelsAndBoxes) {
  const MarkupCase cases[] = {
      {"<|ref|>title<|/ref|><|det|>[[10, 20, 300, 40]]<|/det|>\n# Report\n"
       "<|ref|>text<|/ref|><|det|>[[10,50,300,90]]<|/det|>\nHello",
       {text("# Report\n\nHello")}},
      {"Before<|ref|>label with no end", {text("Before")}},
      {"Before<|det|>[[1,2,3,4]] and the rest", {text("Before")}},
      {"a<|/det|>b", {text("ab")}},
      {"a<|/ref|>b<|ref|", {text("ab<|ref|")}},
      {"x\n  [Non-Text]  \ny", {text("x\ny")}},
      {"x\r\n[Non-Text]\r\ny\r\n", {text("x\ny")}},
      {"[Non-Text] caption\n[Non-Text]", {text("[Non-Text] caption")}},
      {"[Non-Text]", {}},
      {"<|ref|>text<|/ref|><|det|>[[0,0,9,9]]<|/det|>\nIntro\n"
       "<|ref|>table<|/ref|><|det|>[[0,10,9,30]]<|/det|>\n"
       "<table><tr><td>k</td><td>v</td></tr></table>\n"
       "<|ref|>image<|/ref|><|det|>[[0,31,9,40]]<|/det|>\n[Non-Text]\n"
       "<|ref|>text<|/ref|><|det|>[[0,41,9,50]]<|/det|>\nOutro",
       {text("Intro"), table(1, 2, {{"k", 0, 0, 1, 1}, {"v", 0, 1, 1, 1}}), text("Outro")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_grounding_output(c.raw), c.blocks) << c.raw;
}

TEST(ProtocolGroundingTags, LoopingRegionsStayLinear) {
  std::string raw;
  for (int i = 0; i < 50000; ++i) raw += "<|ref|>text<|/ref|><|det|>[[1,2,3,4]]<|/det|>\n[Non-Text]\nok\n";
  raw += "<|ref|>";
  const auto blocks = parse_grounding_output(raw);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& body = std::get<std::string>(blocks[0]);
  // Each region leaves its own line break before the dropped placeholder.
  EXPECT_EQ(body.size(), 50000u * 4 - 2);
  EXPECT_TRUE(body.starts_with("ok\n\nok\n\n"));
}

TEST(ProtocolLayoutTags, KeepsTextAndTables) {
  const MarkupCase cases[] = {
      {"<p data-bbox='1 2 3 4'>Hello</p><p data-bbox='5 6 7 8'>World</p>", {text("Hello\nWorld")}},
      {"a<br/>b", {text("a\nb")}},
      {"a</br>b", {text("a\nb")}},
      {"a<BR>b", {text("a\nb")}},
      {"<div>a</div><span>b</span>", {text("a\nb")}},
      {"<p title='a>b'>x</p>", {text("x")}},
      {"<p title=\"it's\">x</p>", {text("x")}},
      {"<!-- note -->x", {text("x")}},
      {"<!-- open x", {text("<!-- open x")}},
      {"3 < 4", {text("3 < 4")}},
      {"<h1 data-bbox=\"0 0 1 1\">Title</h1>\n<p>a &amp; b</p>", {text("Title\na &amp; b")}},
      {"<table data-bbox='0 0 9 9'><tr><td>1</td></tr></table>", {table(1, 1, {{"1", 0, 0, 1, 1}})}},
      {"<div class=\"page\"><h2 data-bbox='0 0 5 5'>Invoice</h2>"
       "<table data-bbox='0 6 9 9'><thead><tr><th>Item</th><th>Qty</th></tr></thead>"
       "<tbody><tr><td>Pen</td><td>2</td></tr></tbody></table>"
       "<p data-bbox='0 10 9 12'>Total: 2</p></div>",
       {text("Invoice"),
        table(2, 2, {{"Item", 0, 0, 1, 1}, {"Qty", 0, 1, 1, 1}, {"Pen", 1, 0, 1, 1}, {"2", 1, 1, 1, 1}}),
        text("Total: 2")}},
      // Inline markup inside a cell is dropped by the table parser.
      {"<table><tr><td><span data-bbox='1'>in</span><br/>cell</td></tr></table>",
       {table(1, 1, {{"in\ncell", 0, 0, 1, 1}})}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_layout_output(c.raw), c.blocks) << c.raw;
}

TEST(ProtocolLayoutTags, UnclosedMarkupStaysLinear) {
  // Every "<" here starts a tag that never ends: an unclosed quote, or a
  // formula with no ">". Each must not rescan the rest of the page.
  std::string quotes;
  for (int i = 0; i < 200000; ++i) quotes += "<'";
  EXPECT_EQ(std::get<std::string>(parse_layout_output(quotes).at(0)), quotes);

  std::string formula;
  for (int i = 0; i < 200000; ++i) formula += "a<b ";
  formula += "end";
  EXPECT_EQ(std::get<std::string>(parse_layout_output(formula).at(0)), formula);

  std::string comments;
  for (int i = 0; i < 200000; ++i) comments += "<!--";
  EXPECT_EQ(std::get<std::string>(parse_layout_output(comments).at(0)), comments);
}

TEST(ProtocolLayoutTags, DeeplyNestedElementsNeedNoStack) {
  std::string raw;
  for (int i = 0; i < 200000; ++i) raw += "<div data-bbox='0 0 1 1'>";
  raw += "deep";
  for (int i = 0; i < 200000; ++i) raw += "</div>";
  EXPECT_EQ(parse_layout_output(raw), (std::vector<OcrBlock>{text("deep")}));
}

}  // namespace
}  // namespace ardvex::protocol
