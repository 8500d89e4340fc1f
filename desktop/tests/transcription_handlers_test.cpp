#include "app/transcription_handlers.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/capability_workspace.hpp"
#include "app/model_switch.hpp"
#include "app/ocr_handlers.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::unique_ptr<UpdateFrame> make_handler_frame(DesktopHost host = {}) {
  return std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}), std::move(host));
}

SamplesTranscription spoken(std::string text, std::vector<TranscriptWord> words) {
  return SamplesTranscription{std::move(text), {}, std::move(words)};
}

TEST(DesktopTranscriptionHandlers, ChunksAppendLinesWordsAndFailureLines) {
  auto frame = make_handler_frame();
  frame->update([](Frame& f) {
    f.state().workspace.transcript_generation = 4;
    f.state().workspace.transcribing = true;
    apply_transcription_chunk(f, 4, {0, 1, 0, spoken("HELLO", {{"HELLO", std::string("Hello"), 0.5f, 1}})});
    apply_transcription_chunk(f, 4, {1, 2, 60, std::unexpected(UiNotice::verbatim("engine busy"))});
    apply_transcription_chunk(f, 4, {4, 3, 240, std::unexpected(UiNotice::of("serve.err.engine_busy_persistent"))});
    // Only white space: its words count, no line.
    apply_transcription_chunk(f, 4, {2, 3, 120, spoken("  ", {{"WORLD", std::string("World"), 1, 2}})});
    apply_transcription_chunk(f, 3, {3, 4, 180, spoken("stale", {})});
  });
  const WorkspaceState& w = frame->state().workspace;
  EXPECT_EQ(w.transcript_chunks_done, 3u);
  ASSERT_EQ(w.transcript_lines.size(), 3u);
  EXPECT_EQ(w.transcript_lines[0], (TranscriptLine{0, "HELLO", std::nullopt, {}}));
  EXPECT_EQ(w.transcript_lines[1], (TranscriptLine{60, {}, 1, UiNotice::verbatim("engine busy")}));
  // The failure line is one Chinese text in both languages; its reason is
  // worded in the language it is shown in, the engine's own words as given.
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    set_ui_language(lang);
    const std::string line = "[第2段 转写失败：engine busy]";
    EXPECT_EQ(w.transcript_lines[1].shown_text(), line);
    const std::string busy =
        "[第5段 转写失败：" + std::string(translate_ui_key("serve.err.engine_busy_persistent")) + "]";
    EXPECT_EQ(w.transcript_lines[2].shown_text(), busy);
    EXPECT_EQ(transcript_text(w.transcript_lines), "HELLO\n" + line + "\n" + busy);
  }
  set_ui_language("en");
  const std::string english = w.transcript_lines[2].shown_text();
  set_ui_language("zh");
  EXPECT_NE(w.transcript_lines[2].shown_text(), english) << "the reason follows the language";
  set_ui_language("zh");
  ASSERT_EQ(w.transcript_words.size(), 2u);
  EXPECT_EQ(w.transcript_words[0].surface, "Hello") << "the first word of the run gets no break";
  EXPECT_EQ(w.transcript_words[1].surface, "\nWorld");
  EXPECT_FLOAT_EQ(w.transcript_words[1].start, 121);
  EXPECT_FLOAT_EQ(w.transcript_words[1].end, 122);
}

TEST(DesktopTranscriptionHandlers, FinishNamesACutShortDecodeOrAFailedRun) {
  struct Case {
    const char* name;
    bool chunk_came;
    std::optional<std::string> decode_error;
    std::optional<std::string> notice;
  };
  for (const Case& c : {Case{"whole file", true, std::nullopt, std::nullopt},
                        Case{"cut short", true, "bad frame", std::string(kDecodeCutShortNotice)},
                        Case{"nothing decoded", false, "bad frame", std::string("⚠ bad frame")}}) {
    auto frame = make_handler_frame();
    const auto text = frame->update([&](Frame& f) {
      f.state().workspace.transcript_generation = 2;
      f.state().workspace.transcribing = true;
      if (c.chunk_came) apply_transcription_chunk(f, 2, {0, 1, 0, spoken("one", {})});
      if (c.chunk_came) apply_transcription_chunk(f, 2, {1, 2, 60, spoken("two", {})});
      return finish_transcription(f, 2, c.decode_error, ResponseTimings{.tok_per_s = 3});
    });
    const WorkspaceState& w = frame->state().workspace;
    EXPECT_EQ(w.transcript_notice, c.notice) << c.name;
    EXPECT_FALSE(w.transcribing) << c.name;
    EXPECT_EQ(w.transcript_summary->tok_per_s, 3) << c.name;
    EXPECT_EQ(text, std::optional<std::string>(c.chunk_came ? "one\ntwo" : "")) << c.name;
    EXPECT_EQ(frame->update([](Frame& f) { return finish_transcription(f, 1, std::nullopt, std::nullopt); }),
              std::nullopt);
  }
}

// Stop during the speaker pass: both flags clear at once, the request's
// flag is set so the upload is closed, and the pass's result is dropped.
TEST(DesktopTranscriptionHandlers, StopClosesTheRequestAndDropsLaterResults) {
  auto frame = make_handler_frame();
  const auto [generation, stop] = frame->update([](Frame& f) {
    WorkspaceState& w = f.state().workspace;
    auto flag = w.transcript_stop.arm();
    w.transcript_generation = 9;
    apply_transcription_chunk(f, 9, {0, 1, 0, spoken("kept", {{"kept", std::nullopt, 0, 1}})});
    finish_transcription(f, 9, std::nullopt, std::nullopt);
    begin_diarization(f, 9);
    return std::pair(w.transcript_generation, flag);
  });
  EXPECT_TRUE(frame->state().workspace.diarizing);
  frame->update([](Frame& f) { cancel_transcription(f); });
  EXPECT_TRUE(stop->load());
  frame->update([generation = generation](Frame& f) {
    finish_diarization(f, generation, std::vector<TranscriptSegment>{{"SPEAKER_00", "kept", 0, 1}});
  });
  const WorkspaceState& w = frame->state().workspace;
  EXPECT_FALSE(w.transcribing);
  EXPECT_FALSE(w.diarizing);
  EXPECT_TRUE(w.speaker_segments.empty());
  EXPECT_EQ(w.transcript_lines.size(), 1u) << "what arrived before Stop stays";
}

TEST(DesktopTranscriptionHandlers, ClearingATabClosesItsRequest) {
  auto frame = make_handler_frame();
  const auto [transcription, ocr] = frame->update([](Frame& f) {
    auto flags = std::pair(f.state().workspace.transcript_stop.arm(), f.state().workspace.ocr_stop.arm());
    clear_capability_tab(f, CapabilityTab::Asr);
    clear_capability_tab(f, CapabilityTab::Ocr);
    return flags;
  });
  EXPECT_TRUE(transcription->load());
  EXPECT_TRUE(ocr->load());
}

TEST(DesktopTranscriptionHandlers, SpeakerPassFailureIsANoticeBesideTheTranscript) {
  auto frame = make_handler_frame();
  frame->update([](Frame& f) {
    apply_transcription_chunk(f, 0, {0, 1, 0, spoken("text", {})});
    begin_diarization(f, 0);
    finish_diarization(f, 0, std::unexpected(std::string("no voices")));
  });
  EXPECT_EQ(frame->state().workspace.diarization_notice, "no voices");
  EXPECT_FALSE(frame->state().workspace.diarizing);
  frame->update([](Frame& f) { dismiss_diarization_notice(f); });
  EXPECT_FALSE(frame->state().workspace.diarization_notice);
  EXPECT_EQ(frame->state().workspace.transcript_lines.size(), 1u);
}

TEST(DesktopOcrHandlers, ResultsFailuresAndCancel) {
  auto frame = make_handler_frame();
  frame->update([](Frame& f) {
    f.state().workspace.ocr_generation = 5;
    ASSERT_TRUE(begin_ocr_run(f, 5, "/tmp/page.png"));
    EXPECT_TRUE(f.state().workspace.ocr_started_at);
    EXPECT_TRUE(tick_ocr_elapsed(f, 5));
    // The engine was switching to the OCR model for this run.
    f.state().engine.engine_sched = EngineSchedView{.loading = "ocr-model", .running = true};
    const auto markdown = finish_ocr_run(
        f, 5,
        OcrReply{ResponseTimings{.tok_per_s = 2}, {{OcrSegment::Kind::Table, "<table></table>"}}, "md"});
    EXPECT_EQ(markdown, "md");
    EXPECT_FALSE(tick_ocr_elapsed(f, 5)) << "the ticker stops with the result";
  });
  const WorkspaceState& w = frame->state().workspace;
  EXPECT_FALSE(w.ocr_busy);
  EXPECT_FALSE(w.ocr_started_at);
  EXPECT_EQ(w.ocr_blocks.size(), 1u);
  EXPECT_FALSE(frame->state().engine.engine_sched) << "the switching note outlives the run";

  frame->update([](Frame& f) {
    f.state().workspace.ocr_generation = 6;
    begin_ocr_run(f, 6, "/tmp/next.png");
    EXPECT_EQ(finish_ocr_run(f, 6, std::unexpected(std::string("engine gone"))), std::nullopt);
  });
  ASSERT_EQ(w.ocr_blocks.size(), 1u);
  EXPECT_EQ(w.ocr_blocks[0].body, "⚠ engine gone");
  EXPECT_TRUE(w.ocr_markdown.empty());
  EXPECT_FALSE(w.ocr_timings);

  const auto stop = frame->update([](Frame& f) {
    f.state().workspace.ocr_generation = 7;
    begin_ocr_run(f, 7, "/tmp/third.png");
    auto flag = f.state().workspace.ocr_stop.arm();
    cancel_ocr_run(f);
    EXPECT_FALSE(begin_ocr_run(f, 7, "/tmp/third.png"));
    EXPECT_FALSE(finish_ocr_run(f, 7, OcrReply{std::nullopt, {{OcrSegment::Kind::Text, "late"}}, "late"}));
    return flag;
  });
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(w.ocr_busy);
  EXPECT_TRUE(w.ocr_blocks.empty()) << "the stale result never shows";
  EXPECT_EQ(w.ocr_source_path, "/tmp/third.png");
}

TEST(DesktopOcrHandlers, NonImageIsRefusedInTheCurrentLanguage) {
  set_ui_language("en");
  auto frame = make_handler_frame();
  frame->update([](Frame& f) {
    f.state().workspace.ocr_busy = true;
    refuse_ocr_file(f, "/d/scan.PDF");
  });
  const WorkspaceState& w = frame->state().workspace;
  EXPECT_FALSE(w.ocr_busy);
  ASSERT_EQ(w.ocr_blocks.size(), 1u);
  EXPECT_EQ(w.ocr_blocks[0].body, "Please choose an image (png / jpg / webp, etc.)");
  set_ui_language("zh");
}

TEST(DesktopEngineSchedule, PollStopsWhenNoRunIsBusy) {
  auto frame = make_handler_frame();
  const EngineSchedView busy{
      .queue_len = 2, .current_ability = "chat", .loading = std::nullopt, .running = true};
  frame->update([&](Frame& f) {
    f.state().engine.sched_poll_active = true;
    f.state().workspace.ocr_busy = true;
    EXPECT_TRUE(apply_sched_reading(f, busy));
    EXPECT_TRUE(f.state().engine.engine_sched);
    f.state().workspace.ocr_busy = false;
    EXPECT_FALSE(apply_sched_reading(f, busy));
  });
  EXPECT_FALSE(frame->state().engine.engine_sched);
  EXPECT_FALSE(frame->state().engine.sched_poll_active);
}

}  // namespace
}  // namespace ardvex::desktop
