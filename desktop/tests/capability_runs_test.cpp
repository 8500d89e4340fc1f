// Translations and conversations against the real engine of this tree with
// its tiny model, driven through the window's controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/navigation.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/chat_stream.hpp"
#include "serve/history_recorders.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;
constexpr auto kRunTimeout = std::chrono::seconds(180);

class DesktopCapabilityRunsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
    const auto found = server.wait_for_port();
    ASSERT_TRUE(found.has_value()) << "serve did not come up";
    port = *found;
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    window->resize(1280, 800);
    window->show();
    // The tiny model, imported, serves translation, chat and the code agent.
    const std::string path = ardvex::testing::tiny_chat_model().string();
    update([path](Frame& f) {
      for (const char* kind : {"translate", "chat", "code"}) {
        f.state().library.imported_models.push_back(
            OwnModelView{.id = std::string("tiny-") + kind, .name = "Tiny", .category = kind == std::string("code") ? "code_agent" : kind, .installed = true, .path = path});
        f.state().settings.model_overrides[kind] = path;
      }
    });
  }
  void TearDown() override {
    window.reset();
    server.stop();
  }

  // Runs `handler` in an update that asks for a render, then renders.
  template <class Handler>
  void update(Handler&& handler) {
    window->frame().update([&handler](Frame& f) {
      handler(f);
      f.rerender();
    });
    settle();
  }
  void settle() {
    QCoreApplication::processEvents();
    window->frame().flush();
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* shown(const QString& id) {
    for (T* w : window->findChildren<T*>(id))
      if (w->isVisible()) return w;
    return nullptr;
  }
  void click(const QString& id) {
    QWidget* w = shown(id);
    ASSERT_NE(w, nullptr) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  const WorkspaceState& workspace() { return window->frame().state().workspace; }
  // A short request answers while nothing else holds the engine's worker.
  bool engine_answers_quickly() {
    bool done = false;
    stream_chat_completion_at(port, ChatStreamCall{"", {{ChatRole::User, "hi"}}, 2, nullptr},
                              [&](ChatStreamEvent e) { done = done || std::holds_alternative<ChatStreamDone>(e); });
    return done;
  }

  ardvex::testing::TempHome home;
  testing::EngineServer server{home};
  std::uint16_t port = 0;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DesktopCapabilityRunsProcess, TranslatesThreeParagraphsAsThreeStreamsAndRecordsThem) {
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Translate); });
  auto* input = shown<QPlainTextEdit>(QStringLiteral("translate-input"));
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, QStringLiteral("Hello"));
  settle();
  EXPECT_TRUE(workspace().translate_into_chinese) << "English text goes into Chinese";
  auto* dir = shown<QPushButton>(QStringLiteral("translate-dir"));
  EXPECT_EQ(dir, nullptr) << "an imported model has no language list: the fixed label shows";

  std::string paragraph;
  while (paragraph.size() < 500) paragraph += "The quick brown fox jumps over the lazy dog. ";
  paragraph.resize(500);
  input->setPlainText(QString::fromStdString(paragraph + "\n\n" + paragraph + "\n\n" + paragraph));
  settle();

  QSignalSpy renders(&window->frame(), &UpdateFrame::render_due);
  std::vector<std::size_t> seen_lengths;
  QObject::connect(&window->frame(), &UpdateFrame::render_due, [&] {
    const std::size_t n = workspace().translate_output.size();
    if (seen_lengths.empty() || seen_lengths.back() != n) seen_lengths.push_back(n);
  });
  QElapsedTimer clock;
  clock.start();
  click(QStringLiteral("btn-translate"));
  ASSERT_TRUE(workspace().translating);
  EXPECT_NE(shown(QStringLiteral("btn-translate-stop")), nullptr);
  ASSERT_TRUE(wait_until([&] { return !workspace().translating; }, kRunTimeout));
  const qint64 elapsed = clock.elapsed();
  settle();

  const std::string& output = workspace().translate_output;
  ASSERT_FALSE(output.empty());
  EXPECT_FALSE(output.starts_with("⚠")) << output;
  // A blank line joins the pieces' translations: three pieces, two joins.
  std::size_t joins = 0;
  for (std::size_t at = output.find("\n\n"); at != std::string::npos; at = output.find("\n\n", at + 2)) ++joins;
  EXPECT_GE(joins, 2u) << "three requests streamed";
  EXPECT_GE(seen_lengths.size(), 3u) << "the output grew while it streamed";
  EXPECT_LE(renders.count(), elapsed / kRenderInterval.count() + 2) << "render passes are throttled";
  EXPECT_TRUE(workspace().translate_timings.has_value());
  ASSERT_TRUE(wait_until([] { return open_history_and_list_sessions("translate", 10).size() == 1; }))
      << "the finished run is recorded";
}

TEST_F(DesktopCapabilityRunsProcess, StopEndsTheTranslationAndFreesTheWorker) {
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Translate); });
  std::string text;
  while (text.size() < 1800) text += "A long sentence about the weather keeps the engine busy for a while. ";
  update([text](Frame& f) { f.state().workspace.translate_input = text; });
  click(QStringLiteral("btn-translate"));
  ASSERT_TRUE(wait_until([&] { return !workspace().translate_output.empty(); }, kRunTimeout));
  click(QStringLiteral("btn-translate-stop"));
  EXPECT_FALSE(workspace().translating) << "stop clears busy at once";
  const std::string kept = workspace().translate_output;
  EXPECT_TRUE(engine_answers_quickly());
  settle();
  EXPECT_EQ(workspace().translate_output, kept) << "nothing of the stopped run arrives later";
  EXPECT_TRUE(open_history_and_list_sessions("translate", 10).empty()) << "a stopped run is not recorded";
}

TEST_F(DesktopCapabilityRunsProcess, ChatStreamsARecordedReplyAndStopFreesTheWorker) {
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  auto* input = shown<QPlainTextEdit>(QStringLiteral("chat-input"));
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, QStringLiteral("hi"));
  QTest::keyClick(input, Qt::Key_Return);
  settle();
  EXPECT_TRUE(workspace().chat_input.empty()) << "the composer empties once the message went";
  ASSERT_TRUE(wait_until([&] { return !workspace().chat_busy; }, kRunTimeout));
  ASSERT_EQ(workspace().chat_messages.size(), 2u);
  EXPECT_EQ(workspace().chat_messages[0].content, "hi");
  EXPECT_EQ(workspace().chat_messages[1].role, ChatRole::Assistant);
  ASSERT_TRUE(wait_until(
      [&] {
        settle();
        auto* history = shown<QPushButton>(QStringLiteral("convo-history"));
        return history && history->text() == QStringLiteral("历史 (1)");
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(workspace().chat_session_id.has_value());
  EXPECT_TRUE(workspace().code_messages.empty()) << "the code tab keeps its own conversation";

  // A reply cut at the engine's limit offers Continue, which sends the
  // continue prompt in the same conversation and session.
  if (workspace().chat_truncated) {
    const auto session = workspace().chat_session_id;
    click(QStringLiteral("btn-convo-continue"));
    ASSERT_TRUE(wait_until([&] { return !workspace().chat_busy; }, kRunTimeout));
    ASSERT_EQ(workspace().chat_messages.size(), 4u);
    EXPECT_EQ(workspace().chat_messages[2].content, translate_ui_key("cap.chat.continue_prompt"));
    ASSERT_TRUE(wait_until([] { return open_history_and_list_sessions("chat", 10).size() == 1; }));
    EXPECT_EQ(workspace().chat_session_id, session);
  }

  // Code: its own conversation; Stop mid-reply frees the worker.
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Code); });
  update([](Frame& f) { f.state().workspace.chat_input = "write a long story"; });
  click(QStringLiteral("btn-send"));
  ASSERT_TRUE(workspace().code_busy);
  ASSERT_TRUE(wait_until([&] { return workspace().code_messages.size() == 2; }, kRunTimeout));
  click(QStringLiteral("btn-convo-stop"));
  EXPECT_FALSE(workspace().code_busy);
  EXPECT_TRUE(engine_answers_quickly());
  EXPECT_EQ(workspace().chat_messages.front().content, "hi");
  EXPECT_TRUE(open_history_and_list_sessions("code", 10).empty()) << "a stopped reply is not recorded";
}

}  // namespace
}  // namespace ardvex::desktop
