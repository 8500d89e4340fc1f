// The capability workspace's boxes in a real window, offscreen: a paste
// grows the translate source and the chat composer at once, the source
// fills its column, the two translate halves keep their widths when a
// translation arrives, the notices above a chat leave its composer inside
// the window, and the history list opens at its newest session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "main/main_window.hpp"
#include "ui/app_theme.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/growing_text_edit.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView translate_entry() {
  ModelEntryView entry{.id = "tr-main", .category = "translate", .params = "1.8B"};
  entry.translation = CatalogTranslationView{
      "译成<target_language>：<source_text>", {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}}};
  return entry;
}

// About 1,500 characters: one paragraph, or the same words in short lines.
QString pasted_text(bool lines) {
  QString text;
  for (int i = 0; i < 60; ++i) {
    text += QStringLiteral("paste line %1 of text ").arg(i, 2, 10, QChar('0'));
    if (lines) text += QChar('\n');
  }
  return text;
}

class DesktopWorkspaceLayout : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override { open_without_program(QSize(1280, 860)); }
  void open_tab(CapabilityTab tab) {
    update([tab](Frame& f) {
      f.state().library.models = {translate_entry(), {.id = "chat-1", .family = "Qwen", .category = "chat"}};
      f.state().library.installed_model_ids = {"tr-main", "chat-1"};
      choose_capability_page(f, tab);
    });
  }
  QRect in_window(const QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
};

TEST_F(DesktopWorkspaceLayout, APasteGrowsTheBoxAtOnceAndShowsItsScrollBar) {
  struct Case {
    CapabilityTab tab;
    const char* input_id;
    int max_rows;
    bool lines;
  };
  const std::vector<Case> cases = {
      {CapabilityTab::Translate, "translate-input", 14, false},
      {CapabilityTab::Translate, "translate-input", 14, true},
      {CapabilityTab::Chat, "chat-input", 6, false},
      {CapabilityTab::Chat, "chat-input", 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input_id) + (c.lines ? " lines" : " paragraph"));
    open_tab(c.tab);
    auto* input = shown<GrowingTextEdit>(QString::fromLatin1(c.input_id));
    ASSERT_NE(input, nullptr);
    input->clear();
    settle();
    const int empty_height = input->height();
    input->setFocus();
    QApplication::clipboard()->setText(pasted_text(c.lines));
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // No event loop turn and no further key: the paste alone sized it.
    EXPECT_EQ(input->toPlainText(), pasted_text(c.lines));
    EXPECT_EQ(input->shown_rows(), c.max_rows);
    EXPECT_GE(input->minimumHeight(), c.max_rows * input->fontMetrics().lineSpacing());
    EXPECT_GT(input->minimumHeight(), empty_height);
    settle();
    EXPECT_GE(input->height(), c.max_rows * input->fontMetrics().lineSpacing());
    EXPECT_TRUE(input->verticalScrollBar()->isVisible()) << "more text than rows: the bar shows";
    EXPECT_GT(input->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(input->viewport()->rect().contains(input->cursorRect().center()))
        << "the end of the paste, where the caret is, shows";
    input->clear();
    settle();
    EXPECT_EQ(input->height(), empty_height) << "emptied, it shrinks back";
  }
}

// The source column is the box: a click anywhere below the text lands in
// it, and a short text does not leave a dead band under the input.
TEST_F(DesktopWorkspaceLayout, TheTranslateSourceFillsItsColumn) {
  open_tab(CapabilityTab::Translate);
  auto* input = shown<GrowingTextEdit>(QStringLiteral("translate-input"));
  ASSERT_NE(input, nullptr);
  auto* output = shown<QLabel>(QStringLiteral("translate-output"));
  ASSERT_NE(output, nullptr);
  QWidget* output_column = output->parentWidget();
  const QRect column = in_window(output_column);
  const QRect box = in_window(input);
  EXPECT_GT(input->height(), 4 * input->fontMetrics().lineSpacing() + 40) << "more than its four rows";
  // Both columns have the same padding: the box ends where the other
  // column's padding begins.
  EXPECT_EQ(box.bottom(), column.bottom() - output_column->layout()->contentsMargins().bottom());
  const QPoint low_in_column(box.center().x(), box.bottom() - 4);
  QWidget* hit = window->childAt(low_in_column);
  EXPECT_EQ(hit, input->viewport()) << "a click low in the column reaches the box";
  QTest::mouseClick(input->viewport(), Qt::LeftButton, {}, input->viewport()->mapFrom(window.get(), low_in_column));
  EXPECT_TRUE(input->hasFocus());
}

TEST_F(DesktopWorkspaceLayout, TheTranslateDividerStaysWhenTheTranslationArrives) {
  open_tab(CapabilityTab::Translate);
  auto* input = shown<GrowingTextEdit>(QStringLiteral("translate-input"));
  auto* output = shown<QLabel>(QStringLiteral("translate-output"));
  ASSERT_TRUE(input && output);
  struct Step {
    const char* name;
    std::string source;
    std::string translation;
  };
  const std::vector<Step> steps = {
      {"short source, no translation", "hi", ""},
      {"a long line arrives", "hi", std::string(400, 'x')},
      {"long words on both sides", std::string(300, 'y'), "Ok " + std::string(600, 'z')},
      {"a long source only", std::string(500, 'w'), "ok"},
  };
  std::optional<int> output_left;
  std::optional<int> input_width;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    update([&s](Frame& f) {
      f.state().workspace.translate_input = s.source;
      f.state().workspace.translate_output = s.translation;
    });
    const int left = in_window(output->parentWidget()).left();
    if (!output_left) output_left = left;
    if (!input_width) input_width = input->width();
    EXPECT_EQ(left, *output_left);
    EXPECT_EQ(input->width(), *input_width);
  }
}

// The engine-off banner and the gate above a chat squeeze the message
// list, never the composer out of the window.
TEST_F(DesktopWorkspaceLayout, NoticesAboveAChatLeaveItsComposerInTheWindow) {
  for (const QSize size : {kMainWindowSize, QSize(960, 640), kMainWindowMinimumSize}) {
    SCOPED_TRACE(size.height());
    window->resize(size);
    update([](Frame& f) {
      f.state().library.models = {};
      f.state().library.installed_model_ids = {};
      f.state().engine.status_known = true;
      f.state().engine.engine_reachable = false;
      f.state().engine.start_error = UiNotice::verbatim("端口 11520 无法绑定：地址已被占用");
      f.state().library.model_gate_capability = CapabilityKind::Chat;
      choose_capability_page(f, CapabilityTab::Chat);
    });
    ASSERT_NE(shown(QStringLiteral("engine-off-notice")), nullptr);
    ASSERT_NE(shown(QStringLiteral("model-gate")), nullptr);
    const QRect inside = window->rect();
    for (const char* id : {"chat-input", "btn-send", "engine-off-start", "model-gate-cancel"}) {
      SCOPED_TRACE(id);
      QWidget* w = shown(QString::fromLatin1(id));
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(inside.contains(in_window(w))) << "at " << in_window(w).bottom() << " of " << inside.bottom();
    }
  }
}

// The row kept for the slow-CPU hint does not empty again: a model that
// ran on this CPU engine keeps its hint when a restart unloads it, and an
// engine on a GPU shows none.
TEST_F(DesktopWorkspaceLayout, TheCpuHintStaysThroughAnEngineRestart) {
  open_tab(CapabilityTab::Chat);
  const auto status = [this](bool on_cpu, std::optional<std::string> loaded) {
    update([&](Frame& f) {
      EngineStatusSnapshot snapshot;
      snapshot.engine_generation = f.state().engine_generation;
      snapshot.status_sequence = f.state().status_sequence;
      snapshot.reachable = true;
      snapshot.port = 11520;
      snapshot.on_cpu = on_cpu;
      snapshot.loaded_model_id = std::move(loaded);
      apply_engine_status(f, std::move(snapshot));
    });
  };
  struct Step {
    const char* name;
    bool on_cpu;
    std::optional<std::string> loaded;
    bool row_shown;
  };
  const std::vector<Step> steps = {
      {"a CPU engine before the first answer", true, std::nullopt, true},
      {"the chat model loaded on the CPU", true, "chat-1", true},
      {"restarted: nothing loaded", true, std::nullopt, true},
      {"another capability's model loaded", true, "tr-main", true},
      {"an engine on a GPU", false, "chat-1", false},
      {"on the CPU again, nothing loaded", true, std::nullopt, true},
  };
  auto* row = find(QStringLiteral("cap-cpu-hint-row"));
  auto* hint = find<QLabel>(QStringLiteral("cap-cpu-hint"));
  ASSERT_TRUE(row && hint);
  bool ran_on_cpu = false;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    status(s.on_cpu, s.loaded);
    ran_on_cpu = s.on_cpu && (ran_on_cpu || s.loaded == "chat-1");
    EXPECT_EQ(row->isVisible(), s.row_shown);
    EXPECT_EQ(hint->isVisible(), s.row_shown && ran_on_cpu) << "the kept row says its hint once the model ran here";
  }
}

TEST_F(DesktopWorkspaceLayout, TheHistoryListOpensAtItsNewestSession) {
  update([](Frame& f) {
    auto& sessions = f.state().workspace.chat_history;
    for (int i = 0; i < 60; ++i)
      sessions.push_back({.id = 100 - i, .kind = "chat", .title = "session " + std::to_string(100 - i),
                          .created_at = 1'700'000'000 - i, .updated_at = 1'700'000'000 - i, .message_count = 2});
    choose_capability_page(f, CapabilityTab::Chat);
  });
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    update([](Frame& f) { f.state().workspace.history_panel_open = true; });
    QWidget* panel = shown(QStringLiteral("convo-history-panel"));
    ASSERT_NE(panel, nullptr);
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "60 sessions do not fit";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "opens at the newest";
    QWidget* newest = shown(QStringLiteral("hist-100"));
    ASSERT_NE(newest, nullptr);
    EXPECT_TRUE(scroll->viewport()->rect().contains(newest->mapTo(scroll->viewport(), QPoint(4, 4))));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    update([](Frame& f) { f.state().workspace.history_panel_open = false; });
  }
}

}  // namespace
}  // namespace ardvex::desktop
