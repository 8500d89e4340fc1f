#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <fstream>
#include <sstream>

#include "app/appearance.hpp"
#include "app/desktop_prefs.hpp"
#include "app/engine_control.hpp"
#include "app/navigation.hpp"
#include "app/saved_settings.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using namespace std::chrono_literals;

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Start-up through an `ardvex` whose first `config show` takes 3 s, past
// the 2 s budget: the window opens with defaults and the saved settings
// land later.
class DesktopStartUpProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "set", "--", "idle-unload-minutes", "0"},
          std::vector<std::string>{"config", "set", "--", "serve-port", std::to_string(port)}})
      ASSERT_TRUE(run_cli_capture_json(cli, args, 30s).has_value());
    std::filesystem::create_directories(prefs_file().parent_path());
    // Hand-written, so that any rewrite shows in the bytes.
    std::ofstream(prefs_file()) << "# kept by hand\n"
                                   "theme = \"dark\"\nlang = \"en\"\nidle_sleep = false\nauto_update = false\n"
                                   "mine = 1\n[model_overrides]\nchat = \"qwen3:4b\"\n";
    saved = file_bytes(prefs_file());
    wrapper = testing::write_script(home.path() / "ardvex", fmt::format(R"(
if [ "$1 $2" = "config show" ] && [ ! -e "{0}/slowed" ]; then : > "{0}/slowed"; sleep 3; fi
exec "{1}" "$@"
)",
                                                                         home.path().string(), cli.string()));
  }
  void TearDown() override {
    window.reset();
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
  }
  std::filesystem::path prefs_file() const { return home.data_root() / "profiles" / "default" / "desktop.toml"; }

  void open_late() {
    QElapsedTimer clock;
    clock.start();
    window = run_desktop_app(*qApp, wrapper, {.status_interval = 250ms});
    EXPECT_LT(clock.elapsed(), 2900) << "the window does not wait for the slow read";
    ASSERT_TRUE(state().settings.prefs_unread.has_value());
    EXPECT_TRUE(UI_THEME_LIGHT.load()) << "defaults on screen meanwhile";
  }
  bool arrived() {
    return testing::wait_until([&] { return !state().settings.prefs_unread; }, 10s);
  }
  const Desktop& state() { return window->frame().state(); }

  ardvex::testing::TempHome home;
  std::filesystem::path cli = testing::built_cli_program();
  std::uint16_t port = testing::free_loopback_port();
  std::filesystem::path wrapper;
  std::string saved;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DesktopStartUpProcess, ALateReadLandsAndLeavesTheFileAsItWas) {
  open_late();
  ASSERT_TRUE(arrived());
  const DesktopSettings& s = state().settings;
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.lang, "en");
  EXPECT_FALSE(UI_THEME_LIGHT.load()) << "the saved theme is shown";
  EXPECT_EQ(window->windowTitle(), tr_key("brand.name"));
  EXPECT_EQ(tr_key("brand.name"), QString::fromUtf8(lookup_ui_text_pair("brand.name").en.data()));
  EXPECT_EQ(s.model_overrides, (std::map<std::string, std::string>{{"chat", "qwen3:4b"}}));
  EXPECT_FALSE(s.auto_update);
  EXPECT_EQ(state().engine.configured_port, port) << "the configured port, not the default";
  EXPECT_EQ(state().settings_page.port_input, std::to_string(port));
  // The settings readers and several status polls run meanwhile: three
  // more polls than so far, and all the work they started.
  const auto polls = state().status_sequence;
  EXPECT_TRUE(testing::wait_until([&] { return state().status_sequence >= polls + 3; }, 30s));
  testing::wait_for_background_work(window->frame());
  EXPECT_EQ(file_bytes(prefs_file()), saved);
}

TEST_F(DesktopStartUpProcess, AChoiceMadeBeforeTheReadIsSavedOnTopOfTheFile) {
  open_late();
  window->frame().update([](Frame& f) {
    f.state().settings.model_overrides["translate"] = "hy-mt:1.8b";
    persist_desktop_prefs(f);
  });
  testing::wait_until([] { return false; }, 300ms);
  EXPECT_EQ(file_bytes(prefs_file()), saved) << "nothing written while the file is unread";
  ASSERT_TRUE(arrived());
  EXPECT_EQ(state().settings.theme, "dark");
  EXPECT_EQ(state().settings.model_overrides,
            (std::map<std::string, std::string>{{"chat", "qwen3:4b"}, {"translate", "hy-mt:1.8b"}}))
      << "the user's choice beside the saved one";
  ASSERT_TRUE(testing::wait_until([&] { return file_bytes(prefs_file()) != saved; }, 10s));
  testing::wait_for_background_work(window->frame());
  DesktopPrefs expected = parse_desktop_prefs(saved);
  expected.model_overrides["translate"] = "hy-mt:1.8b";
  EXPECT_EQ(parse_desktop_prefs(file_bytes(prefs_file())), expected);
}

// The first `config show` outlasts the query limit (scaled down here, the
// stand-in sleeping past it): the read is tried again in the background
// until it answers, the settings page says meanwhile that the saved
// settings are unknown, and then the saved language, theme and port apply.
TEST_F(DesktopStartUpProcess, AReadPastTheLimitIsTriedAgainUntilItAnswers) {
  ::setenv("ARDVEX_DESKTOP_TIME_SCALE", "0.1", 1);
  struct Reset {
    ~Reset() { ::unsetenv("ARDVEX_DESKTOP_TIME_SCALE"); }
  } reset;
  ASSERT_LT(saved_settings_read_limit(), 3s) << "the stand-in sleeps past the limit";
  window = run_desktop_app(*qApp, wrapper, {.status_interval = 250ms});
  ASSERT_TRUE(saved_settings_unknown(state()));
  EXPECT_EQ(known_configured_port(state().engine), std::nullopt) << "no start on the default port";
  window->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
  window->render_now();
  auto* notice = window->findChild<QLabel*>(QStringLiteral("settings-saved-unknown"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), tr_key("settings.saved_unknown"));

  ASSERT_TRUE(testing::wait_until([&] { return !saved_settings_unknown(state()); }, 30s));
  EXPECT_EQ(state().settings.lang, "en");
  EXPECT_EQ(state().settings.theme, "dark");
  EXPECT_FALSE(UI_THEME_LIGHT.load());
  EXPECT_EQ(known_configured_port(state().engine), port);
  EXPECT_TRUE(testing::wait_until([&] { return state().engine.engine_port == port; }, 10s))
      << "the status refresh after the read probes the configured port";
  EXPECT_EQ(state().settings_page.port_input, std::to_string(port));
  window->render_now();
  EXPECT_FALSE(notice->isVisible());
  testing::wait_for_background_work(window->frame());
  EXPECT_EQ(file_bytes(prefs_file()), saved);
}

// An `ardvex` whose every `config show` answers after 30 s, past the 15 s
// query limit: the first read is cut there, the retry waits for the answer
// under its own longer limit, and then the saved language, theme and port
// apply; until then the settings page says they are unknown. The limits,
// the polls and the stand-in's 30 s run at a fifth of their length, in the
// same proportions.
TEST_F(DesktopStartUpProcess, SavedSettingsLandFromAProgramThatAnswersAfter30Seconds) {
  ASSERT_LT(saved_settings_read_limit(), 30s);
  ASSERT_GT(saved_settings_retry_limit(), 30s);
  const ardvex::testing::EnvSetting fifth("ARDVEX_DESKTOP_TIME_SCALE", "0.2");
  constexpr auto kAnswerAfter = 30s / 5;
  ASSERT_LT(saved_settings_read_limit(), kAnswerAfter);
  ASSERT_GT(saved_settings_retry_limit(), kAnswerAfter);
  wrapper = testing::write_script(home.path() / "ardvex-slow", fmt::format(R"(
if [ "$1 $2" = "config show" ]; then sleep {1}; fi
exec "{0}" "$@"
)",
                                                                              cli.string(), kAnswerAfter.count()));
  window = run_desktop_app(*qApp, wrapper, {.status_interval = 1s});
  ASSERT_TRUE(saved_settings_unknown(state()));
  window->frame().update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
  window->render_now();
  auto* notice = window->findChild<QLabel*>(QStringLiteral("settings-saved-unknown"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());

  ASSERT_TRUE(testing::wait_until([&] { return !saved_settings_unknown(state()); }, 150s))
      << "the saved settings never landed";
  EXPECT_EQ(state().settings.lang, "en");
  EXPECT_EQ(state().settings.theme, "dark");
  EXPECT_FALSE(UI_THEME_LIGHT.load());
  EXPECT_EQ(known_configured_port(state().engine), port);
  EXPECT_EQ(state().settings_page.port_input, std::to_string(port));
  window->render_now();
  EXPECT_FALSE(notice->isVisible());
}

// A start while the port is unknown reads it first and never guesses.
TEST_F(DesktopStartUpProcess, AStartWithoutAKnownPortReadsTheConfiguredOne) {
  EXPECT_EQ(port_to_start_on(std::nullopt), port);
  EXPECT_EQ(port_to_start_on(40999), 40999);
}

TEST(DesktopSavedSettings, KeepsWhatChangedSinceTheWindowOpened) {
  DesktopPrefs read;
  read.theme = "dark";
  read.model_overrides = {{"chat", "a"}, {"ocr", "b"}};
  read.diarization = {{"asr:x", true}};
  const DesktopPrefs opened;
  DesktopPrefs now;
  now.lang = "en";
  now.model_overrides = {{"translate", "t"}};
  now.idle_sleep = false;
  DesktopPrefs expected = read;
  expected.lang = "en";
  expected.idle_sleep = false;
  expected.model_overrides["translate"] = "t";
  EXPECT_EQ(keep_changes_since(read, opened, now), expected);
  EXPECT_EQ(keep_changes_since(read, opened, opened), read) << "nothing changed: the file as read";
  DesktopPrefs removed = now;
  DesktopPrefs opened_with = opened;
  opened_with.model_overrides = {{"chat", "a"}};
  removed.model_overrides = {};
  EXPECT_EQ(keep_changes_since(read, opened_with, removed).model_overrides,
            (std::map<std::string, std::string>{{"ocr", "b"}}))
      << "an entry dropped meanwhile stays dropped";
}

}  // namespace
}  // namespace ardvex::desktop
