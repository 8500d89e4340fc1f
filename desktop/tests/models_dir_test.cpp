// The models folder setting: the move planned from the dry run, the bar's
// fill, and a real move of a store holding the tiny model to a new folder,
// driven through the settings page with the engine running: stopped before,
// started again after, and `ardvex list` finds the model at its new place.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "app/models_dir.hpp"
#include "app/navigation.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "serve/engine_queries.hpp"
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
  const std::pair<std::string, int> bars[] = {{"37", 37}, {"120", 100}, {"", 0}, {"x", 0}, {"0", 0}, {"100", 100}};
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
  EXPECT_EQ(frame.state().settings_page.models_dir_notice,
            std::string(translate_ui_key("settings.models_dir.failed")) + "：" +
                std::string(translate_ui_key("settings.models_dir.not_utf8")));
  EXPECT_FALSE(frame.state().settings_page.models_dir_pending);
  frame.update(choose_models_dir);
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().settings_page.models_dir_notice.has_value(); },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(frame.state().settings_page.models_dir_notice, translate_ui_key("settings.models_dir.saved"));
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().settings.models_dir_source == "config"; },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(frame.state().settings.models_dir_display, target.string());
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(DesktopModelsDirProcess, AStoreWithTheTinyModelMovesWhileTheEngineRestarts) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  const fs::path cli = testing::built_cli_program();
  const auto weights = ardvex::testing::test_models_dir() / "tiny-qwen2.gguf";
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinym", "v1", {}, models::Category::chat, {{weights}}, true, false, true}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  // The restarted engine listens on the configured port: one nobody uses.
  ASSERT_TRUE(run_cli_capture_json(cli, {"config", "set", "serve-port", std::to_string(free_port())}).has_value());
  testing::EngineServer engine(home);
  ASSERT_TRUE(engine.wait_for_port().has_value());
  const fs::path target = home.path() / "new-disk" / "models";

  MainWindow window(Desktop(DesktopPrefs{}), cli);
  window.frame().host().open_dialog = [&target](const DialogRequest&, std::function<void(DialogChoice)> done) {
    done({target});
  };
  window.show();
  window.frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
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
      << window.frame().state().settings_page.models_dir_notice.value_or("");
  EXPECT_NE(static_cast<QLabel*>(find("md-confirm"))->text().indexOf(QStringLiteral("Move 1 downloaded models")), -1)
      << static_cast<QLabel*>(find("md-confirm"))->text().toStdString();
  QTest::mouseClick(static_cast<QPushButton*>(find("md-migrate-go")), Qt::LeftButton);
  EXPECT_TRUE(shown("md-progress")) << "the progress bar shows while the move runs";
  ASSERT_TRUE(testing::wait_until([&] { return !window.frame().state().settings_page.migration_running; },
                                  std::chrono::seconds(120)));
  window.frame().flush();
  EXPECT_EQ(window.frame().state().settings_page.models_dir_notice, translate_ui_key("settings.models_dir.migrated"));
  EXPECT_FALSE(shown("md-progress"));
  EXPECT_EQ(static_cast<QLabel*>(find("md-panel-text"))->text(), tr_key("settings.models_dir.migrated"));
  EXPECT_TRUE(fs::exists(target / "tinym-v1"));
  ASSERT_TRUE(testing::wait_until([&] { return window.frame().state().settings.models_dir_source == "config"; },
                                  std::chrono::seconds(30)));

  // The engine was stopped for the move and runs again afterwards.
  EXPECT_EQ(query_serve_running_json(), true);
  const auto listed = run_cli_capture_json(cli, {"--json", "list"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("tinym"), std::string::npos) << *listed;
  (void)run_cli_capture_json(cli, {"serve", "stop"}, std::chrono::seconds(60));
  engine.stop();
}

}  // namespace
}  // namespace ardvex::desktop
