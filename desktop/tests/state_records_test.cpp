#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/desktop.hpp"
#include "common/ocr_segment.hpp"
#include "app/params_panel.hpp"
#include "common/response_timings.hpp"

namespace ardvex::desktop {
namespace {

using nlohmann::json;

ResponseTimings timings(double tok, std::uint64_t elapsed, std::optional<std::uint64_t> ttft = std::nullopt,
                        std::optional<double> decode = std::nullopt, std::uint64_t load = 0) {
  ResponseTimings out;
  out.tok_per_s = tok;
  out.elapsed_ms = elapsed;
  out.ttft_ms = ttft;
  out.decode_tok_per_s = decode;
  out.load_ms = load;
  return out;
}

TEST(DesktopStateRecords, ReadsTheTimingsOfAReply) {
  struct Case {
    const char* name;
    json reply;
    std::optional<ResponseTimings> expected;
  };
  const std::vector<Case> cases = {
      {"no timings", json{{"text", "x"}}, std::nullopt},
      {"timings a number", json{{"timings", 3}}, std::nullopt},
      {"timings a string", json{{"timings", "fast"}}, std::nullopt},
      {"timings an array", json{{"timings", json::array({1})}}, std::nullopt},
      {"timings null", json{{"timings", nullptr}}, std::nullopt},
      {"not an object", json::array({json{{"timings", json::object()}}}), std::nullopt},
      {"empty object: defaults", json{{"timings", json::object()}}, ResponseTimings{}},
      {"integer rate reads as float", json{{"timings", {{"tok_per_s", 12}}}}, timings(12, 0)},
      {"negative rate kept", json{{"timings", {{"tok_per_s", -3.5}}}}, timings(-3.5, 0)},
      {"decode zero absent", json{{"timings", {{"decode_tok_per_s", 0}}}}, ResponseTimings{}},
      {"decode negative absent", json{{"timings", {{"decode_tok_per_s", -1}}}}, ResponseTimings{}},
      {"decode integer", json{{"timings", {{"decode_tok_per_s", 35}}}}, timings(0, 0, std::nullopt, 35.0)},
      {"ttft float absent", json{{"timings", {{"ttft_ms", 120.5}}}}, ResponseTimings{}},
      {"ttft negative absent", json{{"timings", {{"ttft_ms", -1}}}}, ResponseTimings{}},
      {"elapsed float reads 0", json{{"timings", {{"elapsed_ms", 1500.0}}}}, ResponseTimings{}},
      {"rate as text reads 0", json{{"timings", {{"tok_per_s", "9"}}}}, ResponseTimings{}},
      {"parsed text", json::parse(R"({"timings":{"ttft_ms":7,"elapsed_ms":-2,"load_ms":3}})"), timings(0, 0, 7, std::nullopt, 3)},
      {"all members",
       json{{"timings",
             {{"tok_per_s", 20.5}, {"decode_tok_per_s", 25.25}, {"ttft_ms", 80}, {"elapsed_ms", 900}, {"load_ms", 40}}}},
       timings(20.5, 900, 80, 25.25, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_response_timings(c.reply), c.expected);
  }
}

TEST(DesktopStateRecords, MergesTheTimingsOfAChunkedRun) {
  struct Case {
    const char* name;
    std::vector<ResponseTimings> chunks;
    std::optional<ResponseTimings> expected;
  };
  const std::vector<Case> cases = {
      {"empty run", {}, std::nullopt},
      {"rates weighted by elapsed time",
       {timings(10, 1000, 5, std::nullopt, 7), timings(20, 3000, 9, std::nullopt, 3)},
       timings(17.5, 4000, 5, std::nullopt, 10)},
      // Generation: 1000 covered of 2000 in all: exactly half still counts.
      {"decode covers exactly half",
       {timings(0, 1100, 100, 30.0), timings(0, 1100, 100)},
       timings(0, 2200, 100, 30.0)},
      {"decode covers slightly less than half",
       {timings(0, 1099, 100, 30.0), timings(0, 1100, 100)},
       timings(0, 2199, 100)},
      // The chunk without a first-token time adds 1000 to ALL only.
      {"chunk without ttft is never covered",
       {timings(0, 1000, std::nullopt, 50.0), timings(0, 1100, 100, 20.0)},
       timings(0, 2100, std::nullopt, 20.0)},
      {"decode rates weighted and rounded",
       {timings(0, 1100, 100, 10.0), timings(0, 2100, 100, 20.26)},
       timings(0, 3200, 100, 16.8)},
      {"all elapsed zero",
       {timings(5, 0, 0, 40.0), timings(7, 0)},
       timings(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = summarize_transcription_chunk_stats(c.chunks);
    ASSERT_EQ(merged.has_value(), c.expected.has_value());
    if (!merged) continue;
    EXPECT_EQ(merged->elapsed_ms, c.expected->elapsed_ms);
    EXPECT_EQ(merged->load_ms, c.expected->load_ms);
    EXPECT_EQ(merged->ttft_ms, c.expected->ttft_ms);
    EXPECT_DOUBLE_EQ(merged->tok_per_s, c.expected->tok_per_s);
    ASSERT_EQ(merged->decode_tok_per_s.has_value(), c.expected->decode_tok_per_s.has_value());
    if (merged->decode_tok_per_s) {
      EXPECT_DOUBLE_EQ(*merged->decode_tok_per_s, *c.expected->decode_tok_per_s);
    }
  }
}

TEST(DesktopStateRecords, ReadsOcrSegments) {
  using Kind = OcrSegment::Kind;
  struct Case {
    json element;
    std::optional<OcrSegment> expected;
  };
  const std::vector<Case> cases = {
      {{{"type", "text"}, {"content", "Hello"}}, OcrSegment{Kind::Text, "Hello"}},
      {{{"type", "table"}, {"html", "<table></table>"}}, OcrSegment{Kind::Table, "<table></table>"}},
      {{{"type", "text"}, {"content", ""}}, OcrSegment{Kind::Text, ""}},
      {{{"type", "Text"}, {"content", "x"}}, std::nullopt},
      {{{"type", "image"}}, std::nullopt},
      {{{"content", "x"}}, std::nullopt},
      {{{"type", "text"}, {"html", "<p>"}}, std::nullopt},
      {{{"type", "table"}, {"content", "x"}}, std::nullopt},
      {{{"type", "text"}, {"content", 17}}, std::nullopt},
      {{{"type", 1}, {"content", "x"}}, std::nullopt},
      {json("text"), std::nullopt},
      {json(3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element.dump());
    EXPECT_EQ(parse_ocr_segment(c.element), c.expected);
  }
}

TEST(DesktopStateRecords, AParamsPanelOpensWithOneInputPerFieldOfItsCategory) {
  struct Case {
    const char* category;
    std::vector<std::string> keys;
    bool shows_thinking;
    bool is_asr;
  };
  const std::vector<std::string> generation = {"temperature", "top-p",  "top-k", "repeat-penalty",
                                               "n-ctx",       "max-output-tokens"};
  const std::vector<Case> cases = {
      {"chat", generation, true, false},
      {"translate", generation, true, false},
      {"code_agent", generation, true, false},
      {"asr", {"n-ctx", "max-output-tokens"}, false, true},
      {"ocr", {"n-ctx", "max-output-tokens"}, false, false},
      {"embed", {"n-ctx"}, false, false},
      {"Chat", {}, false, false},
      {"", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    const ParamsPanel panel = open_params_panel_state("m-1", "M One", c.category, "ardvex, lumeri");
    ASSERT_EQ(panel.fields.size(), c.keys.size());
    ASSERT_EQ(panel.inputs.size(), c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(panel.fields[i].key, c.keys[i]);
      EXPECT_EQ(panel.inputs[i].first, c.keys[i]) << "inputs pair with fields by position";
      EXPECT_TRUE(panel.inputs[i].second.empty());
    }
    EXPECT_EQ(panel.shows_thinking, c.shows_thinking);
    EXPECT_EQ(panel.is_asr, c.is_asr);
    EXPECT_EQ(panel.hotwords_input, "ardvex, lumeri");
    EXPECT_TRUE(panel.busy) << "a new panel loads its settings";
    EXPECT_FALSE(panel.saved);
    EXPECT_TRUE(panel.entries.empty());
    EXPECT_FALSE(panel.pending_word_timestamps || panel.pending_diarization || panel.pending_punctuation ||
                 panel.pending_biasing);
  }
}

TEST(DesktopStateRecords, AFreshStateHasNoRunsResultsOrPanels) {
  const Desktop desktop(DesktopPrefs{});
  EXPECT_FALSE(desktop.engine.engine_sched);
  EXPECT_FALSE(desktop.library.param_panel);
  EXPECT_FALSE(desktop.library.download_check);
  EXPECT_FALSE(desktop.workspace.translate_timings || desktop.workspace.chat_timings ||
               desktop.workspace.code_timings || desktop.workspace.ocr_timings ||
               desktop.workspace.transcript_summary || desktop.kb.kb_search_readout);
  EXPECT_FALSE(desktop.bench.bench_result);
  EXPECT_FALSE(desktop.finetune.ft_job || desktop.finetune.ft_validation || desktop.finetune.ft_download_pct);
  for (const ChildSlot* slot : {&desktop.settings_page.migration_child, &desktop.kb.kb_index_child,
                                &desktop.imports.import_child, &desktop.finetune.ft_download_child,
                                &desktop.sign_in.login_child, &desktop.library.download_child,
                                &desktop.bench.bench_child, &desktop.engine.backend_download_child})
    EXPECT_FALSE(slot->occupied());
}

}  // namespace
}  // namespace ardvex::desktop
