#include "ardvex/protocol/ocr_output.hpp"

#include <gtest/gtest.h>

#include "ocr_test_support.hpp"

namespace ardvex::protocol {
namespace {

using ocr_test::table;
using ocr_test::text;

TEST(ProtocolOcrOutput, DetectsDialectFromModelName) {
  struct Case {
    std::string name;
    OcrModelKind kind;
  };
  const Case cases[] = {
      {"GLM-4.1V", OcrModelKind::glm},
      {"glm4v", OcrModelKind::glm},
      {"Qwen3VL-8B", OcrModelKind::qwen3vl},
      {"qwen2.5vl", OcrModelKind::plain},
      {"my-qwen3vl", OcrModelKind::plain},
      {"qwen3-vl", OcrModelKind::plain},
      {"DeepSeek-OCR", OcrModelKind::deepseekocr},
      {"ocr-deepseek-mini", OcrModelKind::deepseekocr},
      {"deepseek-chat", OcrModelKind::plain},
      {"", OcrModelKind::plain},
      {"ＧＬＭ", OcrModelKind::plain},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_ocr_model_kind(c.name), c.kind) << c.name;
}

TEST(ProtocolOcrOutput, DispatchesToTheDialectParser) {
  const std::string raw = "<|ref|>text<|/ref|><p data-bbox='1 2 3 4'>Hi</p><fcel>x<nl>";
  struct Case {
    OcrModelKind kind;
    std::vector<OcrBlock> blocks;
  };
  const Case cases[] = {
      // HTML-table parser: no table, so everything is one text block.
      {OcrModelKind::glm, {text(raw)}},
      // Every non-table tag goes, the OTSL tokens and reference markers too.
      {OcrModelKind::qwen3vl, {text("textHi\nx")}},
      // Reference label dropped with its markers.
      {OcrModelKind::deepseekocr, {text("<p data-bbox='1 2 3 4'>Hi</p><fcel>x<nl>")}},
      // Special tokens removed, OTSL table read.
      {OcrModelKind::plain, {text("text<p data-bbox='1 2 3 4'>Hi</p>"), table(1, 1, {{"x", 0, 0, 1, 1}})}},
      {kOcrModelKindUnknown, {text("text<p data-bbox='1 2 3 4'>Hi</p>"), table(1, 1, {{"x", 0, 0, 1, 1}})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postprocess_ocr_output(raw, c.kind), c.blocks) << static_cast<int>(c.kind);
  }
}

TEST(ProtocolOcrOutput, AutoDetectionChoosesByMarkup) {
  struct Case {
    std::string raw;
    std::vector<OcrBlock> blocks;
  };
  const Case cases[] = {
      // Grounding wins even when OTSL and HTML are present too.
      {"<|ref|>table<|/ref|><|det|>[[1,2,3,4]]<|/det|>\n<fcel>a<nl><table><tr><td>b</td></tr></table>",
       {text("<fcel>a<nl>"), table(1, 1, {{"b", 0, 0, 1, 1}})}},
      {"<fcel>a<fcel>b<nl>", {table(1, 2, {{"a", 0, 0, 1, 1}, {"b", 0, 1, 1, 1}})}},
      // Cell tokens without a row end are not OTSL.
      {"<fcel>a<fcel>b", {text("<fcel>a<fcel>b")}},
      {"<div data-bbox=\"0 0 5 5\">Title</div>body", {text("Title\nbody")}},
      {"x<table><tr><td>1</td></tr></table>", {text("x"), table(1, 1, {{"1", 0, 0, 1, 1}})}},
      {"  just words \n", {text("just words")}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(postprocess_ocr_output_auto(c.raw), c.blocks) << c.raw;
}

TEST(ProtocolOcrOutput, PlainTextBlocks) {
  EXPECT_EQ(ocr_text_to_blocks("  line one\nline two \n"),
            (std::vector<OcrBlock>{text("line one\nline two")}));
  EXPECT_TRUE(ocr_text_to_blocks(" \n\t\u3000").empty());
  EXPECT_EQ(join_ocr_blocks({}), "");
  EXPECT_EQ(join_ocr_blocks_html({}), "");
  EXPECT_TRUE(ocr_blocks_to_parts({}).empty());
}

TEST(ProtocolOcrOutput, RendersSpanningTableWithCoveredSlotsEmpty) {
  const OcrTable t{{{"A", 0, 0, 1, 2}, {"x", 1, 0, 1, 1}, {"y", 1, 1, 1, 1}}, 2, 2};
  EXPECT_EQ(render_table_html(t),
            "<table><tr><td>A</td><td>&nbsp;</td></tr><tr><td>x</td><td>y</td></tr></table>");
  EXPECT_EQ(render_table_rows(t), "| A |  |\n| x | y |");
}

TEST(ProtocolOcrOutput, RenderingEscapesAndPlacesCells) {
  EXPECT_EQ(render_table_html({{{"a<b & 'c'", 0, 0, 1, 1}}, 1, 1}),
            "<table><tr><td>a&lt;b &amp; &#39;c&#39;</td></tr></table>");
  EXPECT_EQ(render_table_html({{{"say \"hi\" >", 0, 0, 1, 1}}, 1, 1}),
            "<table><tr><td>say &quot;hi&quot; &gt;</td></tr></table>");
  // Pipe rows copy text as it is.
  EXPECT_EQ(render_table_rows({{{"a<b", 0, 0, 1, 1}}, 1, 1}), "| a<b |");

  // Outside cells are ignored, the later of two cells at a slot wins, an
  // empty text renders as a blank slot.
  const OcrTable messy{
      {{"first", 0, 0, 1, 1}, {"second", 0, 0, 1, 1}, {"far", 5, 0, 1, 1}, {"", 0, 1, 1, 1}}, 1, 2};
  EXPECT_EQ(render_table_html(messy), "<table><tr><td>second</td><td>&nbsp;</td></tr></table>");
  EXPECT_EQ(render_table_rows(messy), "| second |  |");

  EXPECT_EQ(render_table_html({{}, 2, 2}), "");
  EXPECT_EQ(render_table_rows({{}, 2, 2}), "|  |  |\n|  |  |");
  EXPECT_EQ(render_table_rows({{{"v", 0, 0, 1, 1}}, 0, 1}), "");
  EXPECT_EQ(render_table_rows({{{"v", 0, 0, 1, 1}}, 1, 0}), "");
}

TEST(ProtocolOcrOutput, JoinsBlocksInThreeForms) {
  const std::vector<OcrBlock> blocks = {text("Title"), table(1, 1, {{"v", 0, 0, 1, 1}})};
  EXPECT_EQ(join_ocr_blocks(blocks), "Title\n| v |");
  EXPECT_EQ(join_ocr_blocks_html(blocks), "Title\n\n<table><tr><td>v</td></tr></table>");
  EXPECT_EQ(ocr_blocks_to_parts(blocks),
            (std::vector<OcrPart>{{false, "Title"}, {true, "<table><tr><td>v</td></tr></table>"}}));

  // A table that renders as nothing leaves no stray separator at the ends.
  const std::vector<OcrBlock> with_empty = {table(0, 0, {{"v", 0, 0, 1, 1}}), text("end")};
  EXPECT_EQ(join_ocr_blocks(with_empty), "end");
}

}  // namespace
}  // namespace ardvex::protocol
