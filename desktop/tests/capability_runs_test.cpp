// Translations and conversations against the real engine of this tree with
// its tiny model, driven through the window's controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "app/navigation.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/chat_stream.hpp"
#include "serve/cli_runners.hpp"
#include "serve/history_recorders.hpp"
#include "support.hpp"
#include "window_driver.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;
constexpr auto kRunTimeout = std::chrono::seconds(180);

class DesktopCapabilityRunsProcess : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
    // The tiny model, imported, serves translation, chat and the code agent;
    // a short output limit, set before the engine starts, keeps each reply
    // brief (and cut at the limit).
    ASSERT_TRUE(run_cli_checked({"import", "add", ardvex::testing::tiny_chat_model().string()}).has_value());
    ASSERT_TRUE(run_cli_checked({"config", "model", "set", "tiny-qwen2", "max_output_tokens", "48"}).has_value());
    ASSERT_TRUE(run_cli_checked({"config", "model", "set", "tiny-qwen2", "n_ctx", "2048"}).has_value());
    // One inference thread: on a machine busy with other builds, more
    // threads wait on each other far longer than one works.
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
    const std::string path = (home.data_root() / "models" / "tiny-qwen2" / "tiny-qwen2.gguf").string();
    ASSERT_TRUE(std::filesystem::exists(path));
    server.emplace(home);
    const auto found = server->wait_for_port();
    ASSERT_TRUE(found.has_value()) << "serve did not come up";
    port = *found;
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    window->resize(1280, 800);
    window->show();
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
    if (server) server->stop();
    ::unsetenv("ARDVEX_INFERENCE_THREADS");
  }

  void click(const QString& id) { ASSERT_TRUE(WindowDriver::click(id)) << id.toStdString(); }
  const WorkspaceState& workspace() { return window->frame().state().workspace; }
  // A short request answers while nothing else holds the engine's worker.
  bool engine_answers_quickly() {
    bool done = false;
    stream_chat_completion_at(port, ChatStreamCall{"", {{ChatRole::User, "hi"}}, 2, nullptr},
                              [&](ChatStreamEvent e) { done = done || std::holds_alternative<ChatStreamDone>(e); });
    return done;
  }

  ardvex::testing::TempHome home;
  std::optional<testing::EngineServer> server;
  std::uint16_t port = 0;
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

namespace ardvex::desktop {
namespace {

// No translate model on the machine: the gate names the catalog's, fetches
// it from a local hub with moving progress, and the tab then translates.
TEST(DesktopModelGateProcess, DownloadsTheGateModelAndThenTranslates) {
  UI_THEME_LIGHT = true;
  set_ui_language("en");
  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  ardvex::testing::LibraryModel model{"tinytr", "v1", {}, models::Category::translate, {{weights}}, true, false, false};
  model.translation = models::TranslationMeta{{{"zh", "中文", "Chinese"}, {"en", "英语", "English"}},
                                              "译成<target_language>：<source_text>"};
  ASSERT_TRUE(ardvex::testing::install_model_library(std::vector{model}).has_value());
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinytr", {served});
  hub.set_chunk_delay(std::chrono::milliseconds(30));
  ::setenv("ARDVEX_HF_ENDPOINT", hub.hf_endpoint().c_str(), 1);
  ::setenv("ARDVEX_HF_MIRROR", hub.hf_mirror().c_str(), 1);
  ::setenv("ARDVEX_MODELSCOPE_API", hub.modelscope_api().c_str(), 1);
  ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
  ASSERT_TRUE(run_cli_checked({"config", "model", "set", "tinytr-v1", "max_output_tokens", "16"}).has_value());
  ASSERT_TRUE(run_cli_checked({"config", "model", "set", "tinytr-v1", "n_ctx", "2048"}).has_value());
  testing::EngineServer server(home);
  const auto port = server.wait_for_port();
  ASSERT_TRUE(port.has_value());

  testing::WindowDriver driver{std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, *port), testing::built_cli_program())};
  auto& window = driver.window;
  window->show();
  const auto settle = [&] { driver.settle(); };
  const auto click = [&](const char* id) { return driver.click(QString::fromLatin1(id)); };
  driver.update([](Frame& f) {
    ModelEntryView entry{.id = "tinytr-v1", .category = "translate", .params = "0.01B"};
    entry.translation = CatalogTranslationView{"译成<target_language>：<source_text>",
                                               {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}}};
    f.state().library.models = {entry};
    f.state().workspace.translate_input = "Hello";
    choose_capability_page(f, CapabilityTab::Translate);
  });
  ASSERT_TRUE(click("btn-translate"));
  ASSERT_EQ(window->frame().state().library.model_gate_capability, CapabilityKind::Translate);
  bool named = false;
  for (QLabel* label : window->findChildren<QLabel*>())
    named = named || (label->isVisible() && label->text().contains(QStringLiteral("tinytr-v1（0.01B）")));
  EXPECT_TRUE(named) << "the gate names the catalog entry";

  ASSERT_TRUE(click("model-gate-dl"));
  auto* progress = window->findChild<QLabel*>(QStringLiteral("model-gate-progress"));
  std::vector<QString> lines;
  ASSERT_TRUE(wait_until(
      [&] {
        settle();
        if (progress->isVisible() && (lines.empty() || lines.back() != progress->text())) lines.push_back(progress->text());
        return !window->frame().state().library.downloading_model_id &&
               window->frame().state().library.installed_model_ids.contains("tinytr-v1");
      },
      std::chrono::seconds(120)))
      << window->frame().state().library.download_error.value_or("");
  EXPECT_GE(lines.size(), 2u) << "the progress line moved";
  settle();
  EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("model-gate"))->isVisible(), false);

  ASSERT_TRUE(click("btn-translate"));
  ASSERT_TRUE(window->frame().state().workspace.translating);
  ASSERT_TRUE(wait_until([&] { return !window->frame().state().workspace.translating; }, std::chrono::seconds(120)));
  const std::string& output = window->frame().state().workspace.translate_output;
  EXPECT_FALSE(output.empty());
  EXPECT_FALSE(output.starts_with("⚠")) << output;
  window.reset();
  server.stop();
  for (const char* name : {"ARDVEX_HF_ENDPOINT", "ARDVEX_HF_MIRROR", "ARDVEX_MODELSCOPE_API", "ARDVEX_INFERENCE_THREADS"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace ardvex::desktop
