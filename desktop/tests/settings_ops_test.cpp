// The settings operations with the real `ardvex` in a private HOME: engine
// settings read and written through `config`, the autostart entry, the
// terminal link, the log export; and the rules they keep (a change the user
// made wins over an older reading, a choice equal to the current one runs
// nothing).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/autostart.hpp"
#include "app/background.hpp"
#include "app/cli_install.hpp"
#include "app/engine_settings.hpp"
#include "app/log_export.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/cli_program.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/export_row.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

nlohmann::json config_shown() {
  const auto out = run_cli_capture_json(testing::built_cli_program(), {"--json", "config", "show"});
  return nlohmann::json::parse(out.value_or("{}"), nullptr, false);
}

void run_config(const std::vector<std::string>& args) {
  std::vector<std::string> full{"config", "set"};
  full.insert(full.end(), args.begin(), args.end());
  ASSERT_TRUE(run_cli_capture_json(testing::built_cli_program(), full).has_value());
}

// A host whose timers wait until the test fires them.
struct HeldTimers {
  std::vector<std::function<void()>> pending;
  DesktopHost host() {
    DesktopHost h;
    h.start_timer = [this](std::chrono::milliseconds, std::function<void()> fire) {
      pending.push_back(std::move(fire));
    };
    return h;
  }
};

class DesktopEngineSettingsProcess : public ::testing::Test {
 protected:
  const Desktop& state() { return frame.state(); }
  ardvex::testing::TempHome home;
  HeldTimers timers;
  UpdateFrame frame{Desktop(DesktopPrefs{}), timers.host()};
};

TEST_F(DesktopEngineSettingsProcess, ReadersFillTheSettingsButNeverOverwriteAChange) {
  run_config({"memory-guard", "strict"});
  run_config({"download-source", "huggingface,modelscope"});
  run_config({"idle-unload-minutes", "0"});
  run_config({"artifacts-copy-input", "true"});
  frame.update([](Frame& f) {
    spawn_engine_settings_readers(f);
    // The user picked another source before the reading came back.
    f.state().settings.download_source = "auto";
    ++f.state().settings_page.download_source_gen;
  });
  ASSERT_TRUE(testing::wait_until([&] { return state().settings.memory_guard == "strict" && state().settings.copy_input; },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(testing::wait_until([&] { return !state().settings.idle_sleep; }, std::chrono::seconds(30)));
  frame.wait_for_ordered_work();
  EXPECT_EQ(state().settings.download_source, "auto") << "the older reading is dropped";
  EXPECT_FALSE(state().settings_page.download_source_loaded);
}

TEST_F(DesktopEngineSettingsProcess, ChangesRunConfigSetAndShowWhatTheProgramAccepted) {
  // Memory guard: the same tier runs nothing; another shows saving, then
  // the mark until its timer fires.
  frame.update([](Frame& f) { set_memory_guard_tier(f, "balanced"); });
  EXPECT_FALSE(state().settings_page.memory_guard_saving);
  EXPECT_FALSE(state().settings_page.memory_guard_saved);
  frame.update([](Frame& f) { set_memory_guard_tier(f, "relaxed"); });
  EXPECT_TRUE(state().settings_page.memory_guard_saving);
  ASSERT_TRUE(testing::wait_until([&] { return !state().settings_page.memory_guard_saving; }, std::chrono::seconds(30)));
  EXPECT_EQ(state().settings.memory_guard, "relaxed");
  EXPECT_EQ(state().settings_page.memory_guard_saved, true);
  EXPECT_EQ(config_shown().value("memory_guard", ""), "relaxed");
  frame.update([](Frame& f) { set_memory_guard_tier(f, "no-such-tier"); });
  ASSERT_TRUE(testing::wait_until([&] { return !state().settings_page.memory_guard_saving; }, std::chrono::seconds(30)));
  EXPECT_EQ(state().settings.memory_guard, "relaxed") << "a refused tier keeps the old one";
  EXPECT_EQ(state().settings_page.memory_guard_saved, false);
  ASSERT_EQ(timers.pending.size(), 2u);
  timers.pending[0]();  // the first result's timer leaves the newer mark alone
  testing::wait_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(state().settings_page.memory_guard_saved, false);
  timers.pending[1]();
  ASSERT_TRUE(testing::wait_until([&] { return !state().settings_page.memory_guard_saved; }));

  // Download source: a value equal to the loaded one runs nothing.
  frame.update([](Frame& f) { set_download_source(f, "modelscope,huggingface"); });
  ASSERT_TRUE(testing::wait_until([&] { return !state().settings_page.download_source_saving; }, std::chrono::seconds(30)));
  EXPECT_EQ(config_shown().value("download_source", ""), "modelscope,huggingface");
  frame.update([](Frame& f) { set_download_source(f, "modelscope,huggingface"); });
  EXPECT_FALSE(state().settings_page.download_source_saving);

  // Idle sleep and copy-input: the switch follows the program's answer.
  const bool idle_before = state().settings.idle_sleep;
  frame.update(toggle_idle_sleep);
  ASSERT_TRUE(testing::wait_until([&] { return state().settings.idle_sleep != idle_before; }, std::chrono::seconds(30)));
  EXPECT_EQ(config_shown().value("idle_unload_minutes", -1), idle_before ? 0 : 20);
  frame.update(toggle_copy_input);
  EXPECT_TRUE(state().settings_page.copy_input_busy);
  ASSERT_TRUE(testing::wait_until([&] { return state().settings.copy_input; }, std::chrono::seconds(30)));
  EXPECT_EQ(config_shown().value("artifacts_copy_input", false), true);
  frame.wait_for_ordered_work();
}

TEST(DesktopAutostart, ExecArgumentsAreQuotedForTheEntry) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/lumeri/lumeri_desktop", R"("/opt/lumeri/lumeri_desktop")"},
      {"/home/me/my apps/lumeri", R"("/home/me/my apps/lumeri")"},
      {"/a/$x`y\"z", R"("/a/\\$x\\`y\\"z")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
  };
  for (const auto& [program, quoted] : cases) EXPECT_EQ(quote_exec_argument(program), quoted) << program;
}

TEST(DesktopAutostart, TheSwitchWritesAndRemovesItsEntry) {
  ardvex::testing::TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  UpdateFrame frame{Desktop(DesktopPrefs{}), DesktopHost{}};
  const fs::path entry = home.path() / ".config" / "autostart" / "lumeri-desktop.desktop";
  frame.update(toggle_autostart);
  EXPECT_TRUE(frame.state().settings_page.autostart_busy);
  frame.update(toggle_autostart);  // ignored while the change runs
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().settings.autostart; }));
  EXPECT_FALSE(frame.state().settings_page.autostart_busy);
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"" + platform::current_executable().value().string() + "\"\n"), std::string::npos)
      << text;
  frame.update(toggle_autostart);
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().settings.autostart; }));
  EXPECT_FALSE(fs::exists(entry));
  // Read at start: an entry written by an earlier run shows the switch on.
  ASSERT_TRUE(set_autostart_entry(true, "/opt/x").has_value());
  frame.update(spawn_read_autostart);
  EXPECT_TRUE(testing::wait_until([&] { return frame.state().settings.autostart; }));
}

TEST(DesktopCliInstall, LinksTheProgramButNeverReplacesAForeignFile) {
  set_ui_language("en");
  ardvex::testing::TempDir dir;
  const fs::path program = dir.path() / "app" / "ardvex";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "x";
  const fs::path link = dir.path() / "bin" / "ardvex";
  const std::string installed(translate_ui_key("settings.cli.usage.linux"));
  EXPECT_EQ(install_cli_link(std::nullopt, link), translate_ui_key("settings.cli.unavailable"));
  EXPECT_EQ(install_cli_link(program, link), installed);
  EXPECT_EQ(fs::read_symlink(link), program);
  EXPECT_EQ(install_cli_link(program, link), installed) << "installing again changes nothing";
  const std::string foreign = translate_ui_key_with_args("settings.cli.foreign", {{"path", link.string()}});
  fs::remove(link);
  std::ofstream(link) << "someone else's";
  EXPECT_EQ(install_cli_link(program, link), foreign);
  std::ifstream kept(link);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "someone else's");
  fs::remove(link);
  fs::create_symlink(dir.path() / "gone", link);
  EXPECT_EQ(install_cli_link(program, link), foreign) << "a dangling link is someone else's too";
}

TEST(DesktopLogExport, TheArchiveGoesToTheDesktopFolderOrHome) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(default_log_export_path(home.path(), 42), home.path() / "ardvex-logs-42.zip");
  fs::create_directories(home.path() / "Desktop");
  EXPECT_EQ(default_log_export_path(home.path(), 42), home.path() / "Desktop" / "ardvex-logs-42.zip");

  DesktopHost host;
  host.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1766000000123)); };
  UpdateFrame frame{Desktop(DesktopPrefs{}), host};
  frame.update(spawn_export_logs);
  EXPECT_TRUE(frame.state().settings_page.log_export_running);
  frame.update(spawn_export_logs);  // ignored while one runs
  ASSERT_TRUE(testing::wait_until([&] { return !frame.state().settings_page.log_export_running; },
                                  std::chrono::seconds(30)));
  const fs::path archive = home.path() / "Desktop" / "ardvex-logs-1766000000123.zip";
  EXPECT_EQ(frame.state().settings_page.log_export_result, (LogExportResult{true, archive.string()}));
  EXPECT_TRUE(fs::exists(archive));
  frame.update(dismiss_log_export_notice);
  EXPECT_FALSE(frame.state().settings_page.log_export_result);
}

// The settings page reports the export in the shared export row: "Dismiss"
// in words, the reveal link only for an archive, a long failure clipped.
TEST(DesktopLogExport, TheOutcomeShowsInTheSharedExportRow) {
  set_ui_language("en");
  testing::WindowDriver driver;
  driver.window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
  driver.window->show();
  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
  std::string long_failure = "zip failed";
  for (int i = 0; i < 30; ++i) long_failure += "\nline " + std::to_string(i);
  struct Case {
    const char* name;
    LogExportResult result;
    bool reveal;
  };
  const std::vector<Case> cases = {
      {"archive written", {true, "/home/u/Desktop/ardvex-logs-1.zip"}, true},
      {"export failed", {false, long_failure}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.update([&](Frame& f) { f.state().settings_page.log_export_result = c.result; });
    auto* row = driver.shown<ExportRow>(QStringLiteral("log"));
    ASSERT_NE(row, nullptr);
    auto* dismiss = driver.shown<QPushButton>(QStringLiteral("dismiss-export-log"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->text(), tr_key("settings.logs.dismiss"));
    EXPECT_EQ(driver.shown(QStringLiteral("reveal-export-log")) != nullptr, c.reveal);
    if (c.reveal) {
      bool named = false;
      for (auto* label : row->findChildren<EllipsisLabel*>())
        named = named || (label->isVisible() && label->full_text() == tr_key("settings.logs.exported",
                                                                               {{"path", c.result.text}}));
      EXPECT_TRUE(named) << "the row says where the archive went";
    } else {
      QLabel* failed = nullptr;
      for (auto* label : row->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith(QStringLiteral("⚠ "))) failed = label;
      ASSERT_NE(failed, nullptr);
      EXPECT_LE(failed->height(), 120) << "a long failure is clipped";
    }
    ASSERT_TRUE(driver.click(QStringLiteral("dismiss-export-log")));
    EXPECT_FALSE(driver.state().settings_page.log_export_result.has_value());
    EXPECT_EQ(driver.shown<ExportRow>(QStringLiteral("log")), nullptr);
  }
  set_ui_language("zh");
}

}  // namespace
}  // namespace ardvex::desktop
