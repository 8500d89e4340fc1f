// The transcribe and OCR tab bodies rendered from state, driven by their
// element ids on the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/background.hpp"
#include "app/transcription_handlers.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/export_row.hpp"
#include "views/capability/asr_tab.hpp"
#include "views/capability/engine_sched_notice.hpp"
#include "views/capability/ocr_blocks.hpp"
#include "views/capability/ocr_tab.hpp"

namespace ardvex::desktop {
namespace {

using Clock = std::chrono::system_clock;

struct TabFixture {
  explicit TabFixture(DesktopHost host = {}) : frame(Desktop(DesktopPrefs{}), std::move(host)) {
    set_ui_language("en");
  }
  ~TabFixture() { set_ui_language("zh"); }
  template <class Change>
  void change(CapabilityTabView& tab, Change&& handler) {
    frame.update(std::forward<Change>(handler));
    tab.render(frame.state());
  }
  UpdateFrame frame;
};

template <class T = QWidget>
T* child(QWidget& parent, const char* id) {
  T* found = parent.findChild<T*>(QString::fromLatin1(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

bool shown(QWidget& parent, const char* id) {
  return !child(parent, id)->isHidden();
}

bool shows_text(QWidget& parent, const QString& text) {
  for (QLabel* label : parent.findChildren<QLabel*>())
    if (!label->isHidden() && label->isVisibleTo(&parent) && label->text() == text) return true;
  return false;
}

SamplesTranscription spoken(std::string text) {
  return SamplesTranscription{text, {}, {{text, std::nullopt, 0, 1}}};
}

TEST(DesktopAsrTab, ProgressThenTranscriptThenSpeakers) {
  TabFixture fx;
  AsrTab tab(fx.frame);
  tab.render(fx.frame.state());
  EXPECT_TRUE(shown(tab, "btn-asr"));
  EXPECT_EQ(child<QPushButton>(tab, "btn-asr")->text(), "＋ Choose audio file");
  EXPECT_TRUE(shows_text(tab, "Choose an audio file; the transcript appears here"));

  fx.change(tab, [](Frame& f) {
    f.state().workspace.transcribing = true;
    f.state().workspace.transcript_source_path = "/a/talk.wav";
  });
  EXPECT_FALSE(shown(tab, "btn-asr"));
  EXPECT_TRUE(shown(tab, "btn-asr-cancel"));
  EXPECT_TRUE(shows_text(tab, "Transcribing…"));
  EXPECT_FALSE(shown(tab, "copy-transcribe"));

  fx.change(tab, [](Frame& f) { apply_transcription_chunk(f, 0, {0, 1, 0, spoken("HELLO WORLD")}); });
  EXPECT_TRUE(shows_text(tab, "Transcribing… (1 done)"));
  EXPECT_TRUE(shows_text(tab, "HELLO WORLD"));
  EXPECT_TRUE(shows_text(tab, "00:00"));
  EXPECT_FALSE(shown(tab, "export-subtitle")) << "no export while the run is busy";

  fx.change(tab, [](Frame& f) {
    finish_transcription(f, 0, std::nullopt, std::nullopt);
    begin_diarization(f, 0);
  });
  EXPECT_TRUE(shows_text(tab, "Chosen · talk.wav"));
  EXPECT_TRUE(shows_text(tab, QString::fromStdString(std::string(translate_ui_key("cap.sched.diarizing")))));
  EXPECT_FALSE(shown(tab, "export-subtitle")) << "no export while speakers are told apart";
  EXPECT_TRUE(shown(tab, "copy-transcribe"));

  fx.change(tab, [](Frame& f) {
    finish_diarization(f, 0, std::vector<TranscriptSegment>{{"SPEAKER_01", "HELLO WORLD", 61, 62}});
  });
  EXPECT_TRUE(shows_text(tab, "Speaker 2"));
  EXPECT_TRUE(shows_text(tab, "01:01"));
  EXPECT_TRUE(shown(tab, "export-subtitle"));

  QString copied;
  fx.frame.host().set_clipboard_text = [&](const QString& text) { copied = text; };
  QTest::mouseClick(child<QPushButton>(tab, "copy-transcribe"), Qt::LeftButton);
  EXPECT_EQ(copied, "Speaker 2 [01:01] HELLO WORLD");
  tab.render(fx.frame.state());
  EXPECT_EQ(child<QPushButton>(tab, "copy-transcribe")->text(), "Copied");
}

TEST(DesktopAsrTab, StopAndTheTwoErrorRows) {
  TabFixture fx;
  AsrTab tab(fx.frame);
  fx.change(tab, [](Frame& f) {
    f.state().workspace.transcribing = true;
    f.state().workspace.diarizing = true;
    apply_transcription_chunk(f, 0, {0, 1, 0, spoken("first")});
  });
  QTest::mouseClick(child<QPushButton>(tab, "btn-asr-cancel"), Qt::LeftButton);
  tab.render(fx.frame.state());
  EXPECT_FALSE(fx.frame.state().workspace.transcribing);
  EXPECT_FALSE(fx.frame.state().workspace.diarizing);
  EXPECT_TRUE(shown(tab, "btn-asr"));
  EXPECT_TRUE(shows_text(tab, "first")) << "what arrived before Stop stays";

  fx.change(tab,
            [](Frame& f) { f.state().workspace.transcript_notice = std::string(kDecodeCutShortNotice); });
  EXPECT_TRUE(shows_text(tab, "Transcription hit an error (partial result kept)"));
  QTest::mouseClick(child<QPushButton>(tab, "asr-err-partial-dismiss"), Qt::LeftButton);
  EXPECT_FALSE(fx.frame.state().workspace.transcript_notice);
  EXPECT_EQ(fx.frame.state().workspace.transcript_lines.size(), 1u);

  fx.change(tab, [](Frame& f) {
    clear_transcription_results(f.state());
    f.state().workspace.transcript_notice = "⚠ unsupported";
  });
  EXPECT_TRUE(shows_text(tab, "Transcription failed"));
  EXPECT_TRUE(shows_text(tab, "⚠ unsupported"));
  EXPECT_TRUE(shown(tab, "asr-err-dismiss"));
}

// Export through the tab: a name without extension is saved as SRT and
// shown in the file manager; a write that fails says so on the tab, and
// nothing is shown as saved.
TEST(DesktopAsrTab, SubtitleExportSavesOrShowsWhyItCouldNot) {
  ardvex::testing::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "not a folder";
  struct Case {
    const char* what;
    std::filesystem::path chosen;
    std::filesystem::path written;  // empty when the write must fail
    bool cleared_meanwhile = false;  // the transcript is cleared before the write lands
  };
  const std::vector<Case> cases = {
      {"a name without extension", dir.path() / "notes", dir.path() / "notes.srt"},
      {"a folder that is a file", dir.path() / "plain-file" / "notes.srt", {}},
      {"a name typed after the suggested one", dir.path() / "talk.srt" / "mine.srt", {}},
      {"a transcript cleared meanwhile", dir.path() / "late.srt", dir.path() / "late.srt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::filesystem::path> revealed;
    DesktopHost host;
    std::function<void(DialogChoice)> chosen_later;
    host.open_dialog = [&](const DialogRequest&, std::function<void(DialogChoice)> done) {
      if (c.cleared_meanwhile) {
        chosen_later = std::move(done);
      } else {
        done(DialogChoice{c.chosen});
      }
    };
    host.reveal = [&](const std::filesystem::path& path) { revealed.push_back(path); };
    TabFixture fx(std::move(host));
    AsrTab tab(fx.frame);
    QObject::connect(&fx.frame, &UpdateFrame::render_due, &tab, [&] { tab.render(fx.frame.state()); });
    fx.change(tab, [](Frame& f) {
      f.state().workspace.transcript_source_path = "/a/talk.wav";
      f.state().workspace.transcript_lines = {{0, "hello world"}};
      f.state().workspace.transcript_words = {{"hello", std::nullopt, 0, 1}, {"world", std::nullopt, 1, 2}};
    });
    QTest::mouseClick(child<QPushButton>(tab, "export-subtitle"), Qt::LeftButton);
    // The write is under way when a new transcript starts: it must not get
    // the older export's row.
    if (c.cleared_meanwhile) {
      ASSERT_TRUE(chosen_later);
      chosen_later(DialogChoice{c.chosen});
      // Queued behind the choice, so before the write's answer.
      post_to_frame(QPointer<UpdateFrame>(&fx.frame), [](Frame& f) { ++f.state().workspace.transcript_generation; });
    }
    const WorkspaceState& w = fx.frame.state().workspace;
    ASSERT_TRUE(testing::wait_until([&] { return !revealed.empty() || w.subtitle_export_error.has_value(); }));
    testing::wait_for_background_work(fx.frame);
    tab.render(fx.frame.state());
    if (!c.written.empty()) {
      EXPECT_EQ(revealed, std::vector<std::filesystem::path>{c.written});
      EXPECT_FALSE(w.subtitle_export_error) << *w.subtitle_export_error;
      std::ifstream in(c.written);
      std::string first;
      std::getline(in, first);
      EXPECT_EQ(first, "1") << "SRT numbers its cues";
      if (c.cleared_meanwhile) {
        EXPECT_FALSE(w.subtitle_saved_path) << "an older export's row over a newer transcript";
        continue;
      }
      // The tab says where the file went, as the other exports do.
      auto* saved = tab.findChild<ExportRow*>(QStringLiteral("subtitle-saved"));
      ASSERT_NE(saved, nullptr);
      EXPECT_TRUE(saved->isVisibleTo(&tab));
      const auto shown = saved->findChildren<EllipsisLabel*>();
      EXPECT_TRUE(std::ranges::any_of(shown, [&](const EllipsisLabel* l) {
        return l->full_text() == tr_key("settings.logs.exported", {{"path", c.written.string()}});
      }));
    } else {
      EXPECT_TRUE(revealed.empty());
      EXPECT_FALSE(std::filesystem::is_directory(c.chosen.parent_path())) << "a folder was made";
      ASSERT_TRUE(w.subtitle_export_error);
      const std::string prefix = "Couldn't save the subtitles: ";
      EXPECT_TRUE(w.subtitle_export_error->starts_with(prefix)) << *w.subtitle_export_error;
      EXPECT_GT(w.subtitle_export_error->size(), prefix.size()) << "the reason follows";
      EXPECT_TRUE(shows_text(tab, QString::fromStdString(*w.subtitle_export_error)));
      QTest::mouseClick(child<QPushButton>(tab, "subtitle-export-dismiss"), Qt::LeftButton);
      tab.render(fx.frame.state());
      EXPECT_FALSE(w.subtitle_export_error);
    }
  }
}

TEST(DesktopOcrTab, ElapsedSecondsFollowTheInjectedClock) {
  Clock::time_point now{};
  DesktopHost host;
  host.now = [&] { return now; };
  TabFixture fx(std::move(host));
  OcrTab tab(fx.frame);
  const auto started = Clock::time_point{} + std::chrono::hours(1);
  fx.change(tab, [&](Frame& f) {
    f.state().workspace.ocr_busy = true;
    f.state().workspace.ocr_started_at = started;
    f.state().workspace.ocr_source_path = "/p/page.png";
  });
  const QString busy = "Recognizing… (first model load can be slow)";
  for (const auto& [elapsed, text] : {std::pair(std::chrono::milliseconds(900), busy),
                                      std::pair(std::chrono::milliseconds(1000), busy + " · 1s"),
                                      std::pair(std::chrono::milliseconds(75'400), busy + " · 75s")}) {
    now = started + elapsed;
    tab.render(fx.frame.state());
    EXPECT_TRUE(shows_text(tab, text)) << text.toStdString();
  }
  EXPECT_TRUE(shown(tab, "cancel-ocr"));
  EXPECT_TRUE(shows_text(tab, "Chosen · page.png"));
  QTest::mouseClick(child<QPushButton>(tab, "cancel-ocr"), Qt::LeftButton);
  tab.render(fx.frame.state());
  EXPECT_TRUE(shown(tab, "btn-ocr"));
  EXPECT_TRUE(shows_text(tab, "Choose an image; the text appears here"));
  EXPECT_TRUE(shows_text(tab, "Chosen · page.png"));
}

TEST(DesktopOcrTab, SimpleTablesGoToAViewThatLoadsNothing) {
  TabFixture fx;
  OcrTab tab(fx.frame);
  const std::string table = "<table><tr><td>a</td><td colspan=\"2\">b</td></tr></table>";
  fx.change(tab, [&](Frame& f) {
    f.state().workspace.ocr_blocks = {{OcrSegment::Kind::Table, table},
                                      {OcrSegment::Kind::Text, "between"},
                                      {OcrSegment::Kind::Table, "\n" + table + "\n"},
                                      {OcrSegment::Kind::Table, "<table><tr><th>x</th></tr></table>"}};
  });
  EXPECT_NE(tab.findChild<OcrTableView*>("ocr-table-0"), nullptr);
  EXPECT_NE(tab.findChild<OcrTableView*>("ocr-table-2"), nullptr);
  EXPECT_EQ(tab.findChild<OcrTableView*>("ocr-table-3"), nullptr);
  EXPECT_TRUE(shows_text(tab, "<table><tr><th>x</th></tr></table>")) << "a table that fails shows as text";
  EXPECT_TRUE(shows_text(tab, "between"));
  EXPECT_FALSE(shown(tab, "copy-ocr")) << "no markdown, no copy";

  auto* view = tab.findChild<OcrTableView*>("ocr-table-0");
  EXPECT_FALSE(view->openLinks());
  EXPECT_FALSE(view->openExternalLinks());
  EXPECT_FALSE(view->loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
  EXPECT_TRUE(view->toPlainText().contains("b"));

  fx.change(tab, [](Frame& f) { f.state().workspace.ocr_markdown = "a | b"; });
  EXPECT_TRUE(shown(tab, "copy-ocr"));
}

TEST(DesktopEngineSchedNotice, NamesWhatTheEngineIsBusyWith) {
  set_ui_language("en");
  struct Case {
    const char* name;
    EngineSchedView sched;
    CapabilityKind own;
    std::optional<std::string> want;
  };
  const auto sched = [](std::optional<std::string> ability, std::optional<std::uint64_t> queue,
                        std::optional<std::string> loading, bool running = true) {
    return EngineSchedView{queue, std::move(ability), std::move(loading), running};
  };
  for (const Case& c : {
           Case{"idle", sched("chat", 2, "m", false), CapabilityKind::Asr, std::nullopt},
           Case{"own job", sched("asr", 0, std::nullopt), CapabilityKind::Asr, std::nullopt},
           Case{"other tab's", sched("asr", 0, std::nullopt), CapabilityKind::Ocr,
                "Engine busy with transcription; queued…"},
           Case{"queued", sched("chat", 2, std::nullopt), CapabilityKind::Ocr,
                "Engine busy with chat; queued… · #2 in queue"},
           Case{"exact names", sched("ASR", std::nullopt, std::nullopt), CapabilityKind::Asr,
                "Engine busy with another task; queued…"},
           Case{"loading first", sched("chat", 1, "big-model"), CapabilityKind::Asr,
                "Switching to big-model… (loading a multi-GB model)"},
       }) {
    Desktop desktop{DesktopPrefs{}};
    desktop.engine.engine_sched = c.sched;
    EXPECT_EQ(engine_sched_notice(desktop, c.own), c.want) << c.name;
  }
  Desktop switching{DesktopPrefs{}};
  switching.engine.engine_sched = sched(std::nullopt, std::nullopt, "m");
  switching.engine.pending_switch_capability = CapabilityKind::Ocr;
  switching.engine.pending_switch_model = "m";
  EXPECT_EQ(engine_sched_notice(switching, CapabilityKind::Ocr), std::nullopt);
  EXPECT_TRUE(engine_sched_notice(switching, CapabilityKind::Asr));
  set_ui_language("zh");
}

}  // namespace
}  // namespace ardvex::desktop
