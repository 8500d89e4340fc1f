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
#include <fstream>

#include "app/kb_operations.hpp"
#include "app/navigation.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/chat_stream.hpp"
#include "serve/cli_runners.hpp"
#include "serve/history_recorders.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;
constexpr auto kRunTimeout = std::chrono::seconds(180);
// Greedy decoding writes "a" until the output limit cuts it.
std::filesystem::path endless_model() {
  return ardvex::testing::test_models_dir() / "tiny-qwen2-endless.gguf";
}

class DesktopCapabilityRunsProcess : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
    // The tiny model, imported, serves translation and the code agent; chat
    // gets one that never ends on its own, so that its replies are always
    // cut at the limit. A short output limit, set before the engine starts,
    // keeps each reply brief.
    for (const auto& model : {ardvex::testing::tiny_chat_model(), endless_model()}) {
      ASSERT_TRUE(run_cli_checked({"import", "add", model.string()}).has_value());
      const std::string id = model.stem().string();
      ASSERT_TRUE(run_cli_checked({"config", "model", "set", id, "max_output_tokens", "48"}).has_value());
      ASSERT_TRUE(run_cli_checked({"config", "model", "set", id, "n_ctx", "2048"}).has_value());
    }
    // One inference thread: on a machine busy with other builds, more
    // threads wait on each other far longer than one works.
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
    const auto imported = [this](const std::filesystem::path& model) {
      return (home.data_root() / "models" / model.stem() / model.filename()).string();
    };
    const std::string path = imported(ardvex::testing::tiny_chat_model());
    const std::string endless = imported(endless_model());
    ASSERT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(endless));
    server.emplace(home);
    const auto found = server->wait_for_port();
    ASSERT_TRUE(found.has_value()) << "serve did not come up";
    port = *found;
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    window->resize(1280, 800);
    window->show();
    update([path, endless](Frame& f) {
      for (const char* kind : {"translate", "chat", "code"}) {
        const std::string& weights = kind == std::string("chat") ? endless : path;
        f.state().library.imported_models.push_back(
            OwnModelView{.id = std::string("tiny-") + kind,
                         .name = "Tiny",
                         .category = kind == std::string("code") ? "code_agent" : kind,
                         .installed = true,
                         .path = weights});
        f.state().settings.model_overrides[kind] = weights;
      }
    });
    ASSERT_TRUE(testing::wait_until_engine_is_own(window->frame()));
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
    stream_chat_completion_at(
        port, ChatStreamCall{"", {{ChatRole::User, "hi"}}, 2, nullptr},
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
  for (std::size_t at = output.find("\n\n"); at != std::string::npos; at = output.find("\n\n", at + 2))
    ++joins;
  EXPECT_GE(joins, 2u) << "three requests streamed";
  EXPECT_GE(seen_lengths.size(), 3u) << "the output grew while it streamed";
  EXPECT_LE(renders.count(), elapsed / kRenderInterval.count() + 2) << "render passes are throttled";
  EXPECT_TRUE(workspace().translate_timings.has_value());
  ASSERT_TRUE(wait_until([] { return open_history_and_list_sessions("translate", 10).size() == 1; }))
      << "the finished run is recorded";
}

// The imported model translates with the catalog translate row's
// languages: the direction controls and the picker show, and a target the
// list has no name for is put back to English with a notice, after which
// Translate runs.
TEST_F(DesktopCapabilityRunsProcess, AnImportedModelTranslatesWithTheCatalogLanguages) {
  update([](Frame& f) {
    ModelEntryView row{.id = "catalog-translate", .category = "translate", .params = "1B"};
    row.translation = CatalogTranslationView{
        "译成<target_language>：<source_text>",
        {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}, {"ja", "日语", "Japanese"}}};
    f.state().library.models = {row};
    choose_capability_page(f, CapabilityTab::Translate);
  });
  ASSERT_NE(shown(QStringLiteral("translate-swap")), nullptr) << "an imported model keeps ⇄";
  click(QStringLiteral("translate-swap"));
  ASSERT_NE(shown(QStringLiteral("translate-auto-reset")), nullptr);
  click(QStringLiteral("translate-auto-reset"));
  EXPECT_FALSE(workspace().translate_direction_manual);
  click(QStringLiteral("translate-dir"));
  click(QStringLiteral("lang-ja"));
  EXPECT_EQ(workspace().translate_foreign_lang, "ja");

  // A code kept from another list.
  update([](Frame& f) {
    f.state().workspace.translate_foreign_lang = "ko";
    f.state().workspace.translate_input = "你好";
  });
  click(QStringLiteral("btn-translate"));
  EXPECT_FALSE(workspace().translating);
  EXPECT_EQ(workspace().translate_foreign_lang, "en") << "the trap is gone";
  EXPECT_EQ(workspace().translate_output,
            "⚠ " + translate_ui_key_with_args("cap.translate.lang_reset", {{"lang", "ko"}}));
  settle();
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("translate-dir"))->text(), QStringLiteral("中文 → 英语  ▾"));
  click(QStringLiteral("btn-translate"));
  ASSERT_TRUE(workspace().translating);
  ASSERT_TRUE(wait_until([&] { return !workspace().translating; }, kRunTimeout));
  EXPECT_FALSE(workspace().translate_output.empty());
  EXPECT_FALSE(workspace().translate_output.starts_with("⚠")) << workspace().translate_output;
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
  ASSERT_TRUE(workspace().chat_session.id().has_value());
  EXPECT_TRUE(workspace().code_messages.empty()) << "the code tab keeps its own conversation";

  // The reply was cut at the engine's limit: Continue shows and sends the
  // continue prompt in the same conversation and session, whose reply
  // carries on.
  ASSERT_TRUE(workspace().chat_truncated) << "a reply of an endless model ends at its limit";
  EXPECT_FALSE(workspace().chat_messages[1].content.empty());
  const auto session = workspace().chat_session.id();
  click(QStringLiteral("btn-convo-continue"));
  EXPECT_FALSE(workspace().chat_truncated) << "the cut is cleared while the continuation runs";
  ASSERT_TRUE(wait_until([&] { return !workspace().chat_busy; }, kRunTimeout));
  ASSERT_EQ(workspace().chat_messages.size(), 4u);
  EXPECT_EQ(workspace().chat_messages[2].role, ChatRole::User);
  EXPECT_EQ(workspace().chat_messages[2].content, translate_ui_key("cap.chat.continue_prompt"));
  EXPECT_EQ(workspace().chat_messages[3].role, ChatRole::Assistant);
  EXPECT_FALSE(workspace().chat_messages[3].content.empty()) << "the reply continues";
  EXPECT_FALSE(workspace().chat_messages[3].content.starts_with("⚠")) << workspace().chat_messages[3].content;
  EXPECT_TRUE(workspace().chat_truncated) << "the continuation is cut at the limit too";
  ASSERT_TRUE(wait_until([] { return open_history_and_list_sessions("chat", 10).size() == 1; }));
  EXPECT_EQ(workspace().chat_session.id(), session);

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
  // The stopped reply stays on screen as far as it came, marked as
  // stopped, and is not recorded.
  EXPECT_FALSE(workspace().code_messages.back().content.empty());
  EXPECT_EQ(workspace().code_messages.back().end, ReplyEnd::Stopped);
  ASSERT_TRUE(testing::wait_for_background_work(window->frame()));
  EXPECT_TRUE(open_history_and_list_sessions("code", 10).empty());
  EXPECT_FALSE(workspace().code_session.id().has_value());
}

}  // namespace
}  // namespace ardvex::desktop

namespace ardvex::desktop {
namespace {

// No translate model on the machine, the catalog's one served by a local
// hub: the window opens on the translate tab, whose Translate opens the gate.
struct GateSetUp {
  GateSetUp() {
    UI_THEME_LIGHT = true;
    set_ui_language("en");
    const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    ardvex::testing::LibraryModel model{"tinytr",    "v1", {},    models::Category::translate,
                                        {{weights}}, true, false, false};
    model.translation = models::TranslationMeta{{{"zh", "中文", "Chinese"}, {"en", "英语", "English"}},
                                                "译成<target_language>：<source_text>"};
    EXPECT_TRUE(ardvex::testing::install_model_library(std::vector{model}).has_value());
    ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
    served.source = weights;
    hub.add_repo("ardvex-tests/tinytr", {served});
    endpoints.emplace(hub);
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
  }
  ~GateSetUp() { ::unsetenv("ARDVEX_INFERENCE_THREADS"); }

  // A window on `port`, its Translate clicked so that the gate shows.
  std::unique_ptr<testing::WindowDriver> open_gate(std::uint16_t port) {
    auto driver = std::make_unique<testing::WindowDriver>();
    driver->window =
        std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    driver->window->show();
    driver->update([](Frame& f) {
      ModelEntryView entry{.id = "tinytr-v1", .category = "translate", .params = "0.01B"};
      entry.translation = CatalogTranslationView{"译成<target_language>：<source_text>",
                                                 {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}}};
      f.state().library.models = {entry};
      f.state().workspace.translate_input = "Hello";
      choose_capability_page(f, CapabilityTab::Translate);
    });
    EXPECT_TRUE(driver->click(QStringLiteral("btn-translate")));
    EXPECT_EQ(driver->window->frame().state().library.model_gate_capability, CapabilityKind::Translate);
    return driver;
  }

  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  std::optional<ardvex::testing::HubEndpointsInEnv> endpoints;
};

// The gate names the catalog's model, fetches it from the local hub with
// moving progress, and the tab then translates.
TEST(DesktopModelGateProcess, DownloadsTheGateModelAndThenTranslates) {
  GateSetUp gate;
  gate.hub.set_chunk_delay(std::chrono::milliseconds(30));
  ASSERT_TRUE(
      run_cli_checked({"config", "model", "set", "tinytr-v1", "max_output_tokens", "16"}).has_value());
  ASSERT_TRUE(run_cli_checked({"config", "model", "set", "tinytr-v1", "n_ctx", "2048"}).has_value());
  testing::EngineServer server(gate.home);
  const auto port = server.wait_for_port();
  ASSERT_TRUE(port.has_value());

  auto driver = gate.open_gate(*port);
  auto& window = driver->window;
  ASSERT_TRUE(testing::wait_until_engine_is_own(window->frame()));
  const auto settle = [&] { driver->settle(); };
  const auto click = [&](const char* id) { return driver->click(QString::fromLatin1(id)); };
  bool named = false;
  for (QLabel* label : window->findChildren<QLabel*>())
    named = named || (label->isVisible() && label->text().contains(QStringLiteral("tinytr-v1 (0.01B)")));
  EXPECT_TRUE(named) << "the gate names the catalog entry";

  ASSERT_TRUE(click("model-gate-dl"));
  auto* progress = window->findChild<QLabel*>(QStringLiteral("model-gate-progress"));
  std::vector<QString> lines;
  ASSERT_TRUE(wait_until(
      [&] {
        settle();
        if (progress->isVisible() && (lines.empty() || lines.back() != progress->text()))
          lines.push_back(progress->text());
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
  ASSERT_TRUE(
      wait_until([&] { return !window->frame().state().workspace.translating; }, std::chrono::seconds(120)));
  const std::string& output = window->frame().state().workspace.translate_output;
  EXPECT_FALSE(output.empty());
  EXPECT_FALSE(output.starts_with("⚠")) << output;
  driver.reset();
  server.stop();
}

// A download begun from the gate that fails says so on the gate, in the
// models page's words, until it is dismissed or the next download starts;
// a failure of another model's download is not the gate's to show.
TEST(DesktopModelGateProcess, AFailedDownloadShowsItsErrorOnTheGate) {
  GateSetUp gate;
  // Every try is refused: the download's retries wait 20 ms units, not 1 s.
  const ardvex::testing::EnvSetting short_retries(models::kDownloadRetryUnitEnv, "20");
  ardvex::testing::FakeFault refused;
  refused.status = 404;
  refused.times = -1;
  gate.hub.add_fault(refused);
  const ardvex::testing::DeadPort no_engine;
  auto driver = gate.open_gate(no_engine.port());
  auto& window = driver->window;
  const LibraryState& library = window->frame().state().library;
  const auto click = [&](const char* id) { return driver->click(QString::fromLatin1(id)); };
  const auto error_row = [&] {
    return driver->shown<StatusDotRowWidget>(QStringLiteral("model-gate-error"));
  };
  const auto fail_once = [&] {
    // Stale on purpose: the failure's status refresh finds no engine.
    driver->update([](Frame& f) { f.state().engine.engine_reachable = true; });
    EXPECT_TRUE(click("model-gate-dl"));
    EXPECT_EQ(error_row(), nullptr) << "a new download clears the last error";
    return wait_until([&] { return !library.downloading_model_id && library.download_error; },
                      std::chrono::seconds(120));
  };

  ASSERT_TRUE(fail_once());
  EXPECT_TRUE(
      wait_until([&] { return !window->frame().state().engine.engine_reachable; }, std::chrono::seconds(30)))
      << "a failed download reads the engine status again";
  driver->settle();
  StatusDotRowWidget* row = error_row();
  ASSERT_NE(row, nullptr) << "the gate shows the failure";
  EXPECT_EQ(row->title_label()->text(), tr_key("models.dl_err"));
  EXPECT_EQ(row->detail_label()->text().toStdString(), *library.download_error);
  EXPECT_FALSE(library.download_error->empty());
  EXPECT_NE(driver->shown(QStringLiteral("model-gate-dl")), nullptr) << "the download can be tried again";

  ASSERT_TRUE(click("model-gate-err-dismiss"));
  EXPECT_EQ(error_row(), nullptr);
  EXPECT_FALSE(library.download_error.has_value()) << "dismissed here, it is gone from the models page too";

  ASSERT_TRUE(fail_once());
  driver->settle();
  ASSERT_NE(error_row(), nullptr);
  driver->update([](Frame& f) { f.state().library.download_error_model_id = "another-model"; });
  EXPECT_EQ(error_row(), nullptr) << "another model's failure stays on the models page";

  // With the hub answering again, the next download clears the error and
  // brings the model.
  gate.hub.clear_faults();
  ASSERT_TRUE(click("model-gate-dl"));
  EXPECT_EQ(error_row(), nullptr);
  ASSERT_TRUE(wait_until(
      [&] { return !library.downloading_model_id && library.installed_model_ids.contains("tinytr-v1"); },
      std::chrono::seconds(120)))
      << library.download_error.value_or("");
}

// The catalog's embedding model "tinyemb-v1", not installed, served by `hub`.
void offer_embedding_model(ardvex::testing::FakeHub& hub) {
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  ASSERT_TRUE(ardvex::testing::install_model_library(
                  std::vector{ardvex::testing::LibraryModel{
                      "tinyemb", "v1", {}, models::Category::embed, {{weights}}, true, false, false}})
                  .has_value());
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinyemb", {served});
}

// The Search tab's gate, opened by a search without an embedding model,
// follows the download it started with its progress card until the model
// is there; a model chosen for search that is imported meanwhile does not
// hide the card of the download in flight.
TEST(DesktopModelGateProcess, TheSearchGateShowsTheProgressOfItsDownload) {
  UI_THEME_LIGHT = true;
  set_ui_language("en");
  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  ASSERT_NO_FATAL_FAILURE(offer_embedding_model(hub));
  hub.set_chunk_delay(std::chrono::milliseconds(60));
  ardvex::testing::HubEndpointsInEnv endpoints(hub);

  const ardvex::testing::DeadPort no_engine;
  testing::WindowDriver driver;
  driver.window =
      std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, no_engine.port()), testing::built_cli_program());
  driver.window->show();
  const LibraryState& library = driver.state().library;
  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  ASSERT_TRUE(wait_until([&] { return !library.models.empty(); }, std::chrono::seconds(30)));
  driver.update([](Frame& f) {
    choose_capability_page(f, CapabilityTab::Search);
    f.state().kb.search_input = "notes";
    start_kb_search(f);
  });
  ASSERT_EQ(library.model_gate_capability, CapabilityKind::Embed);
  ASSERT_TRUE(driver.click(QStringLiteral("model-gate-dl")));
  ASSERT_EQ(library.downloading_model_id, "tinyemb-v1");
  auto* progress = driver.find<QLabel>(QStringLiteral("model-gate-progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible()) << "the card shows at once";
  EXPECT_TRUE(
      progress->text().startsWith(tr_key("cap.model_gate.downloading", {{"model", "tinyemb-v1 (0.01B)"}})))
      << progress->text().toStdString();

  // An embedding model imported and chosen for search while the download runs.
  driver.update([](Frame& f) {
    f.state().library.imported_models = {OwnModelView{
        .id = "own-emb", .name = "own", .category = "embed", .installed = true, .path = "/m/own.gguf"}};
    f.state().settings.model_overrides["search"] = "/m/own.gguf";
  });
  ASSERT_TRUE(library.downloading_model_id.has_value()) << "the hub is throttled: the download still runs";
  EXPECT_TRUE(progress->isVisible()) << "the card stays while its download runs";

  bool moved = false;
  ASSERT_TRUE(wait_until(
      [&] {
        driver.settle();
        moved = moved || (progress->isVisible() && progress->text().contains(QStringLiteral("%")));
        return !library.downloading_model_id;
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(moved) << "the card showed the download's percentage";
  EXPECT_FALSE(library.download_error.has_value()) << *library.download_error;
  driver.settle();
  EXPECT_EQ(driver.shown(QStringLiteral("model-gate")), nullptr) << "the gate closes once the model is there";
  ASSERT_TRUE(testing::wait_for_background_work(driver.window->frame()));
  driver.window.reset();
}


// Indexing stopped by the gate goes on once the gate's download of the
// embedding model has landed: the new base's confirmation comes.
TEST(DesktopModelGateProcess, IndexingGoesOnOnceTheGateFetchedTheEmbeddingModel) {
  UI_THEME_LIGHT = true;
  set_ui_language("en");
  ardvex::testing::TempHome home;
  ardvex::testing::FakeHub hub;
  ASSERT_NO_FATAL_FAILURE(offer_embedding_model(hub));
  ardvex::testing::HubEndpointsInEnv endpoints(hub);
  const std::filesystem::path folder = home.path() / "notes";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.txt") << "a few words to index";

  const ardvex::testing::DeadPort no_engine;
  testing::WindowDriver driver;
  driver.window =
      std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, no_engine.port()), testing::built_cli_program());
  driver.window->show();
  const Desktop& state = driver.state();
  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  ASSERT_TRUE(wait_until([&] { return !state.library.models.empty(); }, std::chrono::seconds(30)));
  driver.update([&](Frame& f) {
    choose_capability_page(f, CapabilityTab::Search);
    add_kb_folder_path(f, folder);
  });
  ASSERT_TRUE(wait_until(
      [&] {
        driver.settle();
        return state.kb.kb_list.size() == 1;
      },
      std::chrono::seconds(30)));
  const std::int64_t kb_id = state.kb.kb_list.front().id;
  driver.update([&](Frame& f) { request_kb_index(f, kb_id); });
  ASSERT_EQ(state.library.model_gate_capability, CapabilityKind::Embed);
  ASSERT_TRUE(driver.click(QStringLiteral("model-gate-dl")));
  ASSERT_TRUE(wait_until(
      [&] {
        driver.settle();
        return !state.library.downloading_model_id;
      },
      std::chrono::seconds(120)));
  EXPECT_FALSE(state.library.download_error.has_value()) << *state.library.download_error;
  ASSERT_TRUE(wait_until(
      [&] {
        driver.settle();
        return state.kb.kb_index_confirm.has_value();
      },
      std::chrono::seconds(60)))
      << "the indexing went on";
  EXPECT_EQ(state.kb.kb_index_confirm->kb_id, kb_id);
  EXPECT_FALSE(state.kb.kb_index_after_gate.has_value());
  ASSERT_TRUE(testing::wait_for_background_work(driver.window->frame()));
  driver.window.reset();
}

}  // namespace
}  // namespace ardvex::desktop
