// Start-up beside an `ardvex` that answers nothing until the test lets it
// (every call waits for a file, then runs the real program): until the
// first reads answer, My models, a chat's model gate and the port card say
// they are reading, never that the library is empty, that the catalog has
// nothing to offer or that the port is the default; once the program
// answers, each shows what it read. The stand-in has to sit beside the
// executable, so the test runs a linked copy of this program in a folder
// of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <fstream>

#include "app/conversation_run.hpp"
#include "app/navigation.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/stat_card.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseVariable = "LUMERI_HELD_RELEASE";
constexpr const char* kRealCliVariable = "LUMERI_HELD_REAL_CLI";

struct ReadingPages : testing::WindowDriver {
  QString port_card_value() {
    auto* card = find<StatCard>(QStringLiteral("engine-stat-port"));
    return card ? card->value_label()->full_text() : QString();
  }
  void open_chat_gate() {
    update([](Frame& f) {
      choose_capability_page(f, CapabilityTab::Chat);
      f.state().workspace.chat_input = "你好";
      send_chat_input(f);
    });
  }
};

// Runs inside the copy that DesktopSlowFirstReadProcess starts.
TEST(DesktopSlowFirstReadInner, UntilTheFirstReadsAnswerThePagesSayTheyAreReading) {
  const QString release_path = qEnvironmentVariable(kReleaseVariable);
  if (release_path.isEmpty()) GTEST_SKIP() << "started by DesktopSlowFirstReadProcess only";
  const fs::path release = release_path.toStdString();
  const fs::path real_cli = qEnvironmentVariable(kRealCliVariable).toStdString();
  set_ui_language("zh");
  ardvex::testing::TempHome home;
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_TRUE(run_cli_capture_json(real_cli, {"config", "set", "--", "serve-port", std::to_string(port)},
                                   std::chrono::seconds(30))
                  .has_value());
  ReadingPages pages;
  pages.window = run_desktop_app(*qApp, find_cli_program(),
                                 {.prefs_budget = std::chrono::milliseconds(50),
                                  .status_interval = std::chrono::seconds(1),
                                  .unread_port = testing::free_loopback_port()});
  ASSERT_TRUE(pages.state().library.models_first_read_pending);

  pages.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  QLabel* reading = pages.shown<QLabel>(QStringLiteral("mine-reading"));
  ASSERT_NE(reading, nullptr) << "My models says it is reading";
  EXPECT_EQ(reading->text(), tr_key("models.mine.reading"));
  EXPECT_EQ(pages.shown(QStringLiteral("mine-empty-cta")), nullptr) << "no invitation to a first download";
  QLabel* import_label = pages.find(QStringLiteral("import-open"))->findChild<QLabel*>();
  ASSERT_NE(import_label, nullptr);
  EXPECT_EQ(import_label->text(), QStringLiteral("+ ") + tr_key("models.import.button"))
      << "a scan behind the closed panel is not named";

  pages.open_chat_gate();
  auto* gate_title = pages.shown<QLabel>(QStringLiteral("model-gate-title"));
  ASSERT_NE(gate_title, nullptr);
  EXPECT_EQ(gate_title->text(), tr_key("cap.model_gate.reading"));
  EXPECT_EQ(pages.shown(QStringLiteral("model-gate-body")), nullptr) << "nothing said to be missing";
  EXPECT_EQ(pages.shown(QStringLiteral("model-gate-models")), nullptr);
  EXPECT_NE(pages.shown(QStringLiteral("model-gate-cancel")), nullptr);

  pages.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
  EXPECT_EQ(pages.port_card_value(), tr_key("engine.stat.port_reading"));

  std::ofstream(release).put('\n');
  ASSERT_TRUE(testing::wait_until(
      [&] {
        pages.settle();
        return !pages.state().library.models_first_read_pending &&
               !pages.state().engine.configured_port_unread;
      },
      std::chrono::seconds(120)))
      << "the reads never answered";
  // A status read begun before the saved port arrived may still name the
  // port the window opened with; the next one names the saved port.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        pages.settle();
        return pages.port_card_value() == QString::number(port);
      },
      std::chrono::seconds(120)))
      << "the saved port, once read: " << pages.port_card_value().toStdString();

  pages.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Models)); });
  EXPECT_EQ(pages.shown(QStringLiteral("mine-reading")), nullptr);
  EXPECT_NE(pages.shown(QStringLiteral("mine-empty-cta")), nullptr) << "read and empty: the invitation shows";

  pages.open_chat_gate();
  gate_title = pages.shown<QLabel>(QStringLiteral("model-gate-title"));
  ASSERT_NE(gate_title, nullptr);
  EXPECT_NE(gate_title->text(), tr_key("cap.model_gate.reading"));
  ASSERT_TRUE(testing::wait_for_background_work(pages.window->frame(), std::chrono::seconds(120)));
}

TEST(DesktopSlowFirstReadProcess, UntilTheFirstReadsAnswerThePagesSayTheyAreReading) {
  ardvex::testing::TempDir dir;
  const fs::path original = platform::current_executable().value();
  const fs::path program = dir.path() / original.filename();
  std::error_code ec;
  fs::create_hard_link(original, program, ec);
  if (ec) fs::copy_file(original, program);
  const fs::path release = dir.path() / "answer-now";
  const fs::path real_cli = testing::built_cli_program();
  testing::write_script(dir.path() / "ardvex", fmt::format(R"(
while [ ! -e "{0}" ]; do sleep 0.05; done
exec "{1}" "$@"
)",
                                                           release.string(), real_cli.string()));
  QProcess inner;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kReleaseVariable), QString::fromStdString(release.string()));
  env.insert(QString::fromLatin1(kRealCliVariable), QString::fromStdString(real_cli.string()));
  // Every limit ten times as long: nothing the test waits for is cut.
  env.insert(QStringLiteral("ARDVEX_DESKTOP_TIME_SCALE"), QStringLiteral("10"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ARDVEX_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9"));
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.start(QString::fromStdString(program.string()),
              {QStringLiteral("--gtest_filter=DesktopSlowFirstReadInner.*")});
  const bool ended = inner.waitForFinished(300000);
  // Whatever happened inside, no stand-in is left waiting.
  std::ofstream(release).put('\n');
  if (!ended) {
    inner.kill();
    inner.waitForFinished(10000);
  }
  const std::string output = inner.readAll().toStdString();
  ASSERT_TRUE(ended) << output;
  EXPECT_EQ(inner.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace ardvex::desktop
