// The workspace's pure rules: speed readouts, reasoning and display math,
// the direction refusals, the gate's model and clearing a tab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capability_workspace.hpp"
#include "app/chat_markdown.hpp"
#include "app/translation_run.hpp"
#include "app/update_frame.hpp"
#include "serve/translation_chunks.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/workspace_controls.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopSpeedReadouts, FollowTheTimingsGiven) {
  set_ui_language("en");
  struct Case {
    std::string name;
    std::optional<ResponseTimings> timings;
    bool throughput;
    std::string want;
  };
  const auto t = [](std::optional<double> decode, double e2e, std::optional<uint64_t> ttft, uint64_t load) {
    return ResponseTimings{decode, ttft, e2e, 0, load};
  };
  const std::vector<Case> cases = {
      {"writing speed and a first token below the half", t(41.5, 0, 350, 0), false,
       "· 42 tok/s (writing) · first token 0.3s"},
      {"end-to-end speed and load", t(std::nullopt, 12.4, std::nullopt, 2500), false,
       "· 12 tok/s (incl. read-in) · load 2.5s"},
      {"a speed rounding to 0 is left out", t(std::nullopt, 0.4, 1200, 0), false, "· first token 1.2s"},
      {"an exact half goes to the even tenth", t(std::nullopt, 0, 0, 1250), false, "· first token 0.0s · load 1.2s"},
      {"throughput form without first token", t(std::nullopt, 85.2, 90, 0), true, "· 85 tok/s processed"},
      {"nothing to show", t(std::nullopt, 0, std::nullopt, 0), false, ""},
      {"no record", std::nullopt, false, ""},
      {"negative speed", t(std::nullopt, -3, std::nullopt, 0), false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(speed_readout_text(c.timings, c.throughput).toStdString(), c.want) << c.name;
  set_ui_language("zh");
  EXPECT_EQ(speed_readout_text(t(41.5, 0, 350, 0)).toStdString(), "· 42 tok/s（出字） · 首字 0.3s");
}

TEST(DesktopChatMarkdown, ReasoningIsSplitOffTheAnswer) {
  struct Case {
    std::string content;
    std::optional<std::string> reasoning;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"<think>a</think>b", "a", "b"},
      {"<think>a", "a", ""},
      {"<think>a</think>x<think>b</think>y", "a\nb", "xy"},
      {"<think>  \n </think>z", std::nullopt, "z"},
      {"a</think>b", std::nullopt, "a</think>b"},
      {"  plain  ", std::nullopt, "plain"},
  };
  for (const Case& c : cases) {
    const ReasoningSplit split = split_reasoning(c.content);
    EXPECT_EQ(split.reasoning, c.reasoning) << c.content;
    EXPECT_EQ(split.answer, c.answer) << c.content;
  }
}

TEST(DesktopChatMarkdown, DisplayMathBecomesCodeAndCodeFencesStay) {
  struct Case {
    std::string name;
    std::string answer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one-line math", "see\n$$ x^2 $$\nend", "see\n```\nx^2\n```\nend"},
      {"four dollars stay", "$$$$", "$$$$"},
      {"bracket block with a backslash", "[\n\\frac{a}{b}\n]", "```\n\\frac{a}{b}\n```"},
      {"bracket block without a backslash stays", "[\na, b\n]", "[\na, b\n]"},
      {"unclosed dollars stay", "$$\nx", "$$\nx"},
      {"dollar block", "$$\na\nb\n$$\n", "```\na\nb\n```\n"},
      {"escaped brackets on one line", "\\[ y \\]", "```\ny\n```"},
      {"code with brackets keeps its fences", "```python\nx = [\n  '\\\\n',\n]\n```",
       "```python\nx = [\n  '\\\\n',\n]\n```"},
      {"code with dollars keeps its fences", "```sh\necho $$\n$$\n```", "```sh\necho $$\n$$\n```"},
      {"math does not reach into code", "$$\n```\n$$\n```", "$$\n```\n$$\n```"},
      {"nothing to look at", "plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(fence_display_math(c.answer), c.want) << c.name;
}

TEST(DesktopChatMarkdown, ReasoningLinesSkipBlankOnesAndKeepTheRest) {
  EXPECT_EQ(reasoning_lines("a\n\n \t\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(reasoning_lines("  1. plan\r\n2. act"), (std::vector<std::string_view>{"  1. plan\r", "2. act"}));
  EXPECT_TRUE(reasoning_lines("\u3000\u3000\n\u00a0").empty());
  EXPECT_EQ(reasoning_lines("\u200b").size(), 1u);
}

TEST(DesktopTranslateRules, AFixedDirectionRefusesTextAlreadyInTheTarget) {
  struct Case {
    std::string text;
    bool into_chinese;
    std::string code;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"你好", true, "en", true},          {"你好 OK", true, "en", false},     {"hello, world!", false, "en", true},
      {"hello 世界", false, "en", false},  {"héllo", false, "en", false},      {"12345", false, "en", false},
      {"hello", false, "ja", false},       {"你好，世界", true, "ja", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(already_in_target_language(c.text, c.into_chinese, c.code), c.refused) << c.text;
}

TEST(DesktopTranslateRules, ThreeLongParagraphsGoAsThreePieces) {
  const std::string paragraph(500, 'a');
  const auto pieces = split_translation_text(paragraph + "\n\n" + paragraph + "\n\n" + paragraph, kTranslationPieceChars);
  EXPECT_EQ(pieces.size(), 3u);
}

TEST(DesktopModelGate, OffersTheFirstPlainRowOfTheCapability) {
  const std::vector<ModelEntryView> models = {
      {.id = "tr-derived", .category = "translate", .params = "1B", .derived = true},
      {.id = "tr-helper", .category = "translate", .companion = true},
      {.id = "chat-1", .category = "chat", .params = "0.6B"},
      {.id = "tr-main", .category = "translate", .params = "1.8B"},
      {.id = "tr-bare", .category = "translate"},
  };
  const ModelEntryView* pick = pick_gate_model(models, CapabilityKind::Translate);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->id, "tr-main");
  EXPECT_EQ(gate_model_label(models, "tr-main"), "tr-main（1.8B）");
  EXPECT_EQ(gate_model_label(models, "tr-bare"), "tr-bare");
  // Full-width parentheses only in Chinese text.
  set_ui_language("en");
  EXPECT_EQ(gate_model_label(models, "tr-main"), "tr-main (1.8B)");
  set_ui_language("zh");
  EXPECT_EQ(pick_gate_model(models, CapabilityKind::Ocr), nullptr);

  Desktop desktop(DesktopPrefs{});
  desktop.library.models = models;
  EXPECT_FALSE(open_model_gate(desktop, CapabilityKind::Ocr)) << "no model to offer";
  EXPECT_EQ(desktop.library.model_gate_capability, CapabilityKind::Ocr) << "the gate says so";
  EXPECT_TRUE(open_model_gate(desktop, CapabilityKind::Translate));
  EXPECT_EQ(desktop.library.model_gate_capability, CapabilityKind::Translate);
}

// Clearing a tab while its run is in flight leaves nothing busy and makes
// the run's later results stale.
TEST(DesktopCapabilityClear, ClearingATabStopsItsRun) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    WorkspaceState& w = f.state().workspace;
    w.translating = true;
    w.translate_input = "hello";
    w.translate_output = "你好";
    w.translate_truncated = true;
    w.transcribing = true;
    w.diarizing = true;
    w.transcript_lines = {{0, "one"}};
    w.ocr_busy = true;
    w.ocr_markdown = "# page";
    f.state().kb.kb_searching = true;
    f.state().kb.search_input = "query";
  });
  const auto before = frame.state().workspace;
  const Counter kb_before = frame.state().kb.kb_search_generation;
  for (CapabilityTab tab : {CapabilityTab::Translate, CapabilityTab::Asr, CapabilityTab::Ocr, CapabilityTab::Search})
    frame.update([tab](Frame& f) { clear_capability_tab(f, tab); });
  const WorkspaceState& w = frame.state().workspace;
  EXPECT_FALSE(w.translating);
  EXPECT_TRUE(w.translate_input.empty());
  EXPECT_TRUE(w.translate_output.empty());
  EXPECT_FALSE(w.translate_truncated);
  EXPECT_NE(w.translate_generation, before.translate_generation);
  EXPECT_FALSE(w.transcribing);
  EXPECT_FALSE(w.diarizing);
  EXPECT_TRUE(w.transcript_lines.empty());
  EXPECT_NE(w.transcript_generation, before.transcript_generation);
  EXPECT_FALSE(w.ocr_busy);
  EXPECT_TRUE(w.ocr_markdown.empty());
  EXPECT_NE(w.ocr_generation, before.ocr_generation);
  EXPECT_FALSE(frame.state().kb.kb_searching);
  EXPECT_TRUE(frame.state().kb.search_input.empty());
  EXPECT_NE(frame.state().kb.kb_search_generation, kb_before);

  // A chat keeps its conversation: it has its own New chat and Clear.
  frame.update([](Frame& f) { f.state().workspace.chat_messages = {{ChatRole::User, "hi"}}; });
  frame.update([](Frame& f) { clear_capability_tab(f, CapabilityTab::Chat); });
  EXPECT_EQ(frame.state().workspace.chat_messages.size(), 1u);
}

}  // namespace
}  // namespace ardvex::desktop
