// Failures shown where the user acted. With the real `ardvex` and a
// configuration it cannot parse, every `config set` fails: a settings
// switch springs back with the reason under it, and a key change on the
// Connect page says it failed. With `ardvex` missing, answering garbage or
// failing with a message of its own (a linked copy of this program in a
// folder of its own, beside a stand-in or nothing), the Account page offers
// the reason, a retry and the sign-in instead of loading for ever, the
// Engine page names the trouble after its first status read and again when
// Start is pressed, and My models names it instead of inviting a first
// download.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <fstream>

#include "app/account_status.hpp"
#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "serve/cli_program.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "ui/widgets/switch.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class DesktopFailureNoticesProcess : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    set_ui_language("zh");
    ASSERT_TRUE(run_cli_capture_json(testing::built_cli_program(),
                                     {"config", "set", "--", "idle-unload-minutes", "20"})
                    .has_value());
    const fs::path config = home.data_root() / "profiles" / "default" / "config.toml";
    ASSERT_TRUE(fs::exists(config));
    std::ofstream(config) << "garbage = = [\n";
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), testing::built_cli_program());
    window->resize(1200, 1400);
    window->show();
  }
  bool wait_until_shown(const QString& id) {
    return testing::wait_until(
        [&] {
          settle();
          return shown(id) != nullptr;
        },
        seconds(30));
  }
  ardvex::testing::TempHome home;
};

TEST_F(DesktopFailureNoticesProcess, ASwitchWhoseChangeFailsSpringsBackAndSaysWhy) {
  update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
  struct Case {
    const char* control;
    const char* error;
    bool (*unchanged)(const Desktop&);
  };
  const Case cases[] = {
      {"sw-idle", "sw-idle-error", [](const Desktop& d) { return d.settings.idle_sleep; }},
      {"sw-copy-input", "sw-copy-input-error", [](const Desktop& d) { return !d.settings.copy_input; }},
      {"strict", "memory-guard-error",
       [](const Desktop& d) { return d.settings.memory_guard == "balanced"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(c.unchanged(state()));
    EXPECT_EQ(shown(QString::fromLatin1(c.error)), nullptr) << "no error before the change";
    QWidget* control = std::string_view(c.control) == "strict"
                           ? find<SegmentedControl>(QStringLiteral("memory-guard"))
                                 ->findChild<QAbstractButton*>(QStringLiteral("strict"))
                           : shown(QString::fromLatin1(c.control));
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    ASSERT_TRUE(wait_until_shown(QString::fromLatin1(c.error)));
    EXPECT_TRUE(c.unchanged(state())) << "the program refused the change";
    const auto* label = shown<QLabel>(QString::fromLatin1(c.error));
    EXPECT_TRUE(label->text().contains(QStringLiteral("配置解析失败"))) << label->text().toStdString();
    if (auto* sw = qobject_cast<Switch*>(control)) {
      settle();
      EXPECT_EQ(sw->on(), std::string_view(c.control) == "sw-idle") << "the switch springs back";
    }
  }
  ASSERT_TRUE(testing::wait_for_background_work(window->frame(), seconds(60)));
}

TEST_F(DesktopFailureNoticesProcess, AFailedKeyChangeOnTheConnectPageSaysWhy) {
  update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Integrations)); });
  ASSERT_TRUE(click(QStringLiteral("ak-generate")));
  ASSERT_TRUE(wait_until_shown(QStringLiteral("apikey-msg")));
  const auto* row = shown<StatusDotRowWidget>(QStringLiteral("apikey-msg"));
  EXPECT_TRUE(row->title_label()->text().startsWith(QStringLiteral("密钥未更改：")))
      << row->title_label()->text().toStdString();
  EXPECT_TRUE(row->title_label()->text().contains(QStringLiteral("配置解析失败")));
  EXPECT_FALSE(state().settings_page.api_key_display.has_value()) << "the key in effect stays";
  ASSERT_TRUE(testing::wait_for_background_work(window->frame(), seconds(60)));
}

constexpr const char* kTroubleVariable = "LUMERI_PROGRAM_TROUBLE";
// What the failing stand-in says before it exits with 1.
constexpr std::string_view kFailingProgramWords = "配置目录 /srv/ardvex 不可读：权限不够";

// Runs inside the copy that DesktopProgramTroubleProcess starts.
TEST(DesktopProgramTroubleInner, TheAccountEngineAndModelsPagesNameTheTrouble) {
  const QString trouble = qEnvironmentVariable(kTroubleVariable);
  if (trouble.isEmpty()) GTEST_SKIP() << "started by DesktopProgramTroubleProcess only";
  set_ui_language("zh");
  ardvex::testing::TempHome home;
  testing::WindowDriver driver;
  driver.window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), find_cli_program());
  driver.window->resize(1200, 900);
  driver.window->show();
  const std::string expected =
      trouble == QStringLiteral("missing")
          ? cli_start_failure_text({}, std::make_error_code(std::errc::no_such_file_or_directory))
      : trouble == QStringLiteral("failing") ? std::string(kFailingProgramWords)
                                             : std::string(translate_ui_key("serve.err.cli_unexpected"));
  const auto shown_soon = [&](const char* id) {
    return testing::wait_until(
        [&] {
          driver.settle();
          return driver.shown(QString::fromLatin1(id)) != nullptr;
        },
        seconds(30));
  };

  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Account)); });
  ASSERT_TRUE(shown_soon("account-read-error"));
  EXPECT_EQ(driver.shown(QStringLiteral("account-loading")), nullptr) << "no endless loading";
  EXPECT_NE(driver.shown(QStringLiteral("btn-login-start")), nullptr) << "sign-in is offered";
  const auto* row = driver.shown<StatusDotRowWidget>(QStringLiteral("account-read-error"));
  // A program that fails says so in the account's own words; the others
  // are named as on every page.
  if (trouble != QStringLiteral("failing")) {
    EXPECT_EQ(row->detail_label()->text().toStdString(), expected);
  }
  // Asking again asks the program again and shows the same reason.
  const Counter before = driver.state().account_generation;
  ASSERT_TRUE(driver.click(QStringLiteral("account-read-retry")));
  EXPECT_GT(driver.state().account_generation, before);
  ASSERT_TRUE(testing::wait_for_background_work(driver.window->frame(), seconds(30)));
  EXPECT_TRUE(shown_soon("account-read-error"));

  driver.update([](Frame& f) {
    navigate_to_page(f, DesktopPage::of(PageKind::Engine));
    spawn_refresh_engine_status(f);
  });
  ASSERT_TRUE(shown_soon("engine-status-timeout")) << "said after a status read, before any start";
  const auto status_words = [&] {
    return driver.shown<StatusDotRowWidget>(QStringLiteral("engine-status-timeout"))->title_label()->text();
  };
  EXPECT_TRUE(status_words().contains(to_qstring(expected))) << status_words().toStdString();
  EXPECT_FALSE(driver.state().engine.start_error.has_value());
  // Start asks the program again and answers with its words, never that
  // the port is still being read.
  ASSERT_TRUE(driver.click(QStringLiteral("engine-start")));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        driver.settle();
        return !driver.state().engine.start_busy;
      },
      seconds(30)));
  ASSERT_TRUE(driver.state().engine.start_error.has_value());
  EXPECT_NE(driver.state().engine.start_error->text().find(expected), std::string::npos)
      << driver.state().engine.start_error->text();
  EXPECT_TRUE(status_words().contains(to_qstring(expected))) << "still said on the page";
  for (QLabel* label : driver.window->findChildren<QLabel*>())
    EXPECT_FALSE(label->isVisible() && label->text() == tr_key("engine.err.port_unread"));

  driver.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  ASSERT_TRUE(shown_soon("mine-list-error"));
  const QString said = driver.shown<QLabel>(QStringLiteral("mine-list-error"))->text();
  EXPECT_TRUE(said.contains(to_qstring(expected))) << said.toStdString();
  EXPECT_EQ(driver.shown(QStringLiteral("mine-empty-cta")), nullptr) << "no invitation to download";
  ASSERT_TRUE(testing::wait_for_background_work(driver.window->frame(), seconds(30)));
}

TEST(DesktopProgramTroubleProcess, AMissingGarbledOrFailingProgramIsNamedOnTheAccountEngineAndModelsPages) {
  for (const char* trouble : {"missing", "garbage", "failing"}) {
    SCOPED_TRACE(trouble);
    ardvex::testing::TempDir dir;
    const fs::path original = QCoreApplication::applicationFilePath().toStdString();
    const fs::path program = dir.path() / original.filename();
    std::error_code ec;
    fs::create_hard_link(original, program, ec);
    if (ec) fs::copy_file(original, program);
    if (std::string_view(trouble) == "garbage")
      testing::write_script(dir.path() / "ardvex", "echo 'not json at all'\n");
    if (std::string_view(trouble) == "failing")
      testing::write_script(dir.path() / "ardvex", fmt::format("echo '{}' >&2\nexit 1\n", kFailingProgramWords));
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kTroubleVariable), QString::fromLatin1(trouble));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ARDVEX_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(
        QString::fromStdString(program.string()),
        {QStringLiteral("--gtest_filter=DesktopProgramTroubleInner.TheAccountEngineAndModelsPagesNameTheTrouble")});
    const bool ended = inner.waitForFinished(180000);
    const QString output = QString::fromUtf8(inner.readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  }
}

}  // namespace
}  // namespace ardvex::desktop
