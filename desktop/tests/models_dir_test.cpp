// The models folder setting: the move planned from the dry run, the bar's
// fill, and a real move of a store holding the tiny model to a new folder,
// driven through the settings page with the engine running: stopped before,
// started again after, and `ardvex list` finds the model at its new place,
// also when the window goes away mid-move. An engine that does not stop
// keeps the store where it is.
#include "app/models_dir.hpp"

#include <cpp-httplib/httplib.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/appearance.hpp"
#include "app/desktop_prefs.hpp"
#include "app/model_routing.hpp"
#include "app/navigation.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/records/sample_records.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "serve/engine_queries.hpp"
#include "serve/library_queries.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "views/models_dir_setting.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DesktopModelsDir, AnEstimateBecomesAPlannedMove) {
  struct Case {
    MigrationEstimateView estimate;
    double size_gb;
    bool space_ok;
  };
  const Case cases[] = {
      {{12, 12'345'678'901, 12'345'678'901, std::nullopt}, 12.345678901, true},
      {{5, 2'000'000'000, 2'000'000'000, 1'000}, 2.0, false},
      {{5, 2'000'000'000, 2'000'000'000, 2'000'000'000}, 2.0, true},
      {{1, 10, 20, 15}, 1e-8, false},
  };
  for (const Case& c : cases) {
    const auto move = plan_models_dir_move("/data/m", false, c.estimate);
    EXPECT_EQ(move.model_count, c.estimate.models);
    EXPECT_DOUBLE_EQ(move.size_gb, c.size_gb);
    EXPECT_EQ(move.space_ok, c.space_ok);
  }
  const std::pair<std::string, int> bars[] = {{"37", 37}, {"120", 100}, {"", 0},
                                              {"x", 0},   {"0", 0},     {"100", 100}};
  for (const auto& [percent, fill] : bars) EXPECT_EQ(migration_bar_percent(percent), fill) << percent;
}

// Nothing to move: the setting switches at once; a folder picker that is
// cancelled leaves everything as it was.
TEST(DesktopModelsDirProcess, AnEmptyStoreSwitchesAtOnceAndACancelledPickerChangesNothing) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  const fs::path target = home.path() / "elsewhere";
  // A name that is not UTF-8 cannot be kept in the configuration as text.
  const fs::path unreadable = home.path() / std::string("bad\xff\xfe");
  std::vector<DialogChoice> answers = {{}, {unreadable}, {target}};
  DesktopHost host;
  host.open_dialog = [&answers](const DialogRequest& request, std::function<void(DialogChoice)> done) {
    EXPECT_EQ(request.kind, DialogRequest::Kind::OpenFolder);
    DialogChoice next = answers.front();
    answers.erase(answers.begin());
    done(next);
  };
  UpdateFrame frame{Desktop(DesktopPrefs{}), host};
  frame.update(choose_models_dir);
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().settings_page.models_dir_busy; }));
  EXPECT_FALSE(frame.state().settings_page.models_dir_notice);
  frame.update(choose_models_dir);
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().settings_page.models_dir_busy; }));
  ASSERT_TRUE(frame.state().settings_page.models_dir_notice.has_value());
  EXPECT_EQ(frame.state().settings_page.models_dir_notice->text(),
            std::string(translate_ui_key("settings.models_dir.failed")) + "：" +
                std::string(translate_ui_key("settings.models_dir.not_utf8")));
  EXPECT_FALSE(frame.state().settings_page.models_dir_pending);
  frame.update(choose_models_dir);
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().settings_page.models_dir_notice.has_value(); },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(frame.state().settings_page.models_dir_notice, UiNotice::of("settings.models_dir.saved"));
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().settings.models_dir_source == "config"; },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(frame.state().settings.models_dir_display, target.string());
}

// The settings page moving the store of the tiny model to a new folder with
// the engine running on the configured port.
struct MoveSetUp {
  MoveSetUp() {
    const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinym", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
    EXPECT_TRUE(ardvex::testing::install_model_library(library).has_value());
    // The restarted engine listens on the configured port: one nobody uses.
    EXPECT_TRUE(run_cli_capture_json(
                    cli, {"config", "set", "serve-port", std::to_string(testing::free_loopback_port())})
                    .has_value());
    engine.emplace(home);
    EXPECT_TRUE(engine->wait_for_port().has_value());
  }
  ~MoveSetUp() {
    (void)run_cli_capture_json(cli, {"serve", "stop"}, std::chrono::seconds(60));
    engine->stop();
  }

  // A window on the settings page whose folder picker answers `target`.
  std::unique_ptr<MainWindow> open_settings() {
    auto window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), cli);
    window->frame().host().open_dialog = [this](const DialogRequest&,
                                                std::function<void(DialogChoice)> done) { done({target}); };
    window->show();
    window->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
    return window;
  }

  ardvex::testing::TempHome home;
  const fs::path cli = testing::built_cli_program();
  const fs::path target = home.path() / "new-disk" / "models";
  std::optional<testing::EngineServer> engine;
};

TEST(DesktopModelsDirProcess, AStoreWithTheTinyModelMovesWhileTheEngineRestarts) {
  set_ui_language("en");
  MoveSetUp move;
  const auto window_owner = move.open_settings();
  MainWindow& window = *window_owner;
  const auto find = [&](const char* id) { return window.findChild<QWidget*>(QString::fromLatin1(id)); };
  // Renders, then lets the layouts place what the render showed.
  const auto shown = [&](const char* id) {
    window.frame().flush();
    QCoreApplication::processEvents();
    QWidget* w = find(id);
    return w && w->isVisibleTo(&window);
  };
  ASSERT_TRUE(testing::wait_until([&] { return shown("md-gear"); }));
  QTest::mouseClick(static_cast<QPushButton*>(find("md-gear")), Qt::LeftButton);
  ASSERT_TRUE(shown("md-choose"));
  QTest::mouseClick(static_cast<QPushButton*>(find("md-choose")), Qt::LeftButton);
  ASSERT_TRUE(testing::wait_until([&] { return shown("md-migrate-go"); }, std::chrono::seconds(30)))
      << window.frame().state().settings_page.models_dir_notice.value_or(UiNotice{}).text();
  EXPECT_NE(
      static_cast<QLabel*>(find("md-confirm"))->text().indexOf(QStringLiteral("Move 1 downloaded models")),
      -1)
      << static_cast<QLabel*>(find("md-confirm"))->text().toStdString();
  // What the desktop last knew; the move's end reads both again.
  window.frame().update([](Frame& f) {
    f.state().library.models.clear();
    f.state().engine.engine_reachable = false;
  });
  QTest::mouseClick(static_cast<QPushButton*>(find("md-migrate-go")), Qt::LeftButton);
  EXPECT_TRUE(shown("md-progress")) << "the progress bar shows while the move runs";
  ASSERT_TRUE(testing::wait_until([&] { return !window.frame().state().settings_page.migration_running; },
                                  std::chrono::seconds(120)));
  window.frame().flush();
  EXPECT_EQ(window.frame().state().settings_page.models_dir_notice, UiNotice::of("settings.models_dir.migrated"));
  EXPECT_FALSE(shown("md-progress"));
  EXPECT_EQ(static_cast<QLabel*>(find("md-panel-text"))->text(), tr_key("settings.models_dir.migrated"));
  // The notice follows a language switch made after it.
  window.frame().update([](Frame& f) { show_language(f, "zh"); });
  window.frame().flush();
  EXPECT_EQ(static_cast<QLabel*>(find("md-panel-text"))->text(), QStringLiteral("迁移完成，已切换到新位置。"));
  window.frame().update([](Frame& f) { show_language(f, "en"); });
  window.frame().flush();
  EXPECT_TRUE(fs::exists(move.target / "tinym-v1"));
  ASSERT_TRUE(
      testing::wait_until([&] { return window.frame().state().settings.models_dir_source == "config"; },
                          std::chrono::seconds(30)));

  // The engine was stopped for the move and runs again afterwards.
  EXPECT_EQ(query_serve_running_json(), true);
  const auto& state = window.frame().state();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        return state.engine.engine_reachable &&
               std::ranges::any_of(state.library.models,
                                   [](const ModelEntryView& m) { return m.id == "tinym-v1"; });
      },
      std::chrono::seconds(60)))
      << "the installed list and the engine status are read again";
  const auto listed = run_cli_capture_json(move.cli, {"--json", "list"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("tinym"), std::string::npos) << *listed;
}

// An imported model chosen for chat is named by its file: after the move
// the choice names the same model at its new place, in the state and in
// desktop.toml, so the next message and the next start still find it.
TEST(DesktopModelsDirProcess, AMoveKeepsTheChosenImportedModel) {
  set_ui_language("en");
  MoveSetUp move;
  ASSERT_TRUE(run_cli_capture_json(move.cli, {"import", "add", ardvex::testing::tiny_chat_model().string()})
                  .has_value());
  const std::vector<OwnModelView> imported = query_imported_models_json().value_or(std::vector<OwnModelView>{});
  ASSERT_EQ(imported.size(), 1u);
  const OwnModelView before = imported.front();
  ASSERT_TRUE(fs::exists(before.path));
  auto window = move.open_settings();
  window->frame().update([&](Frame& f) {
    f.state().library.imported_models = imported;
    f.state().settings.model_overrides["chat"] = before.path;
    persist_desktop_prefs(f);
  });
  window->frame().wait_for_ordered_work();
  ASSERT_EQ(model_for_capability(window->frame().state(), CapabilityKind::Chat), before.path);
  window->frame().update([&move](Frame& f) {
    f.state().settings_page.models_dir_pending =
        plan_models_dir_move(move.target.string(), false, MigrationEstimateView{2, 1, 1, std::nullopt});
    confirm_models_dir_migration(f);
  });
  const Desktop& state = window->frame().state();
  ASSERT_TRUE(
      testing::wait_until([&] { return !state.settings_page.migration_running; }, std::chrono::seconds(120)));
  ASSERT_EQ(state.settings_page.models_dir_notice, UiNotice::of("settings.models_dir.migrated"));
  ASSERT_TRUE(testing::wait_until([&] { return state.settings.model_overrides.at("chat") != before.path; },
                                  std::chrono::seconds(30)))
      << "the choice still names the old file";
  const std::string moved = state.settings.model_overrides.at("chat");
  EXPECT_TRUE(moved.starts_with(move.target.string())) << moved;
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(before.path));
  EXPECT_EQ(model_for_capability(state, CapabilityKind::Chat), moved);
  EXPECT_TRUE(capability_has_model(state, CapabilityKind::Chat));
  window->frame().wait_for_ordered_work();
  EXPECT_EQ(load_desktop_prefs(move.cli).model_overrides.at("chat"), moved) << "kept for the next start";
}

TEST(DesktopModelsDir, MovedChoicesFollowTheirModelById) {
  const std::vector<OwnModelView> before = {{.id = "a", .path = "/old/a/a.gguf"},
                                            {.id = "t", .path = "/old/t/t.gguf"}};
  const std::vector<OwnModelView> after = {{.id = "a", .path = "/new/a/a.gguf"},
                                           {.id = "t", .path = "/new/t/t.gguf"}};
  const ModelOverrides chosen = {{"chat", "/old/a/a.gguf"},
                                 {"translate", "/old/t/t.gguf"},
                                 {"ocr", "catalog-model:q4"},
                                 {"code", "/elsewhere/x.gguf"}};
  const ModelOverrides expected = {{"chat", "/new/a/a.gguf"},
                                   {"translate", "/new/t/t.gguf"},
                                   {"ocr", "catalog-model:q4"},
                                   {"code", "/elsewhere/x.gguf"}};
  EXPECT_EQ(remap_moved_model_paths(chosen, before, after), expected);
  EXPECT_EQ(remap_moved_model_paths(chosen, before, {{.id = "a", .path = "/new/a/a.gguf"}}).at("translate"),
            "/old/t/t.gguf")
      << "a model gone from the list keeps its choice";
}

// The window goes away right after the move was confirmed: the move still
// ends at the new folder and the engine, stopped for it, runs again.
TEST(DesktopModelsDirProcess, AMoveOutlivesItsWindowAndStartsTheEngineAgain) {
  set_ui_language("en");
  MoveSetUp move;
  auto window = move.open_settings();
  window->frame().update([&move](Frame& f) {
    f.state().settings_page.models_dir_pending =
        plan_models_dir_move(move.target.string(), false, MigrationEstimateView{1, 1, 1, std::nullopt});
    confirm_models_dir_migration(f);
  });
  ASSERT_TRUE(window->frame().state().settings_page.migration_running);
  window.reset();

  const auto moved_and_running = [] {
    const auto setting = query_models_dir_setting_json();
    return setting && setting->source == "config" && query_serve_running_json() == true;
  };
  ASSERT_TRUE(testing::wait_until(moved_and_running, std::chrono::seconds(120)))
      << "the move was cut short or the engine stayed stopped";
  EXPECT_TRUE(fs::exists(move.target / "tinym-v1"));
  const auto listed = run_cli_capture_json(move.cli, {"--json", "list"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("tinym"), std::string::npos) << *listed;
}

// This profile's engine (its pid file names the port, and this process holds
// the lock beside it as a running front does) that answers but refuses to
// stop: `serve stop` leaves it running, and the move does not start.
TEST(DesktopModelsDirProcess, AnEngineThatDoesNotStopKeepsTheStoreWhereItIs) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinym", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  httplib::Server foreign;
  foreign.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"service":"ardvex","status":"ok"})", "application/json");
  });
  const int port = foreign.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&foreign] { foreign.listen_after_bind(); });
  ASSERT_TRUE(run_cli_capture_json(testing::built_cli_program(),
                                   {"config", "set", "serve-port", std::to_string(port)})
                  .has_value());
  const records::PidInfo pid_file{static_cast<std::uint32_t>(::getpid()), static_cast<std::uint16_t>(port),
                                  std::string(32, 'a'), 1};
  std::ofstream(home.data_root() / "serve.pid") << records::write_record_pretty(pid_file);
  const auto front_lock = try_exclusive_file_lock(home.data_root() / "serve.pid.lock", "busy");
  ASSERT_TRUE(front_lock.has_value());
  ASSERT_EQ(query_serve_running_json(), true) << "the engine of this data root counts as running";
  const fs::path target = home.path() / "new-disk" / "models";

  DesktopHost host;
  UpdateFrame frame{Desktop(DesktopPrefs{}), host};
  frame.update([&target](Frame& f) {
    f.state().settings_page.models_dir_pending =
        plan_models_dir_move(target.string(), false, MigrationEstimateView{1, 1, 1, std::nullopt});
    confirm_models_dir_migration(f);
  });
  const bool ended = testing::wait_until([&] { return !frame.state().settings_page.migration_running; },
                                         std::chrono::seconds(60));
  foreign.stop();
  serving.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(frame.state().settings_page.models_dir_notice, UiNotice::of("settings.models_dir.not_stopped"));
  EXPECT_FALSE(fs::exists(target)) << "nothing was moved";
  const auto setting = query_models_dir_setting_json();
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->source, "default");
}

}  // namespace
}  // namespace ardvex::desktop
