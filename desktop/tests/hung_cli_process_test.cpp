// The desktop beside an `ardvex` whose every call hangs: the window keeps
// painting and switching pages, every call ends at its time limit with the
// time-out text, and quitting (the window going, or SIGTERM to the real
// program) leaves no child behind. The stand-in `ardvex` has to sit beside
// the executable, so each test runs a linked copy of a program in a folder
// of its own; the limits come shortened through the desktop's time scale.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/background.hpp"
#include "app/model_library.hpp"
#include "app/navigation.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/start_up.hpp"
#include "serve/cli_program.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/status_dot_row.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kInnerLogVariable = "LUMERI_HUNG_CLI_LOG";
constexpr std::size_t kHungCalls = 16;

// The pids of the stand-in's calls so far, one a line.
std::vector<pid_t> started_calls(const fs::path& log) {
  std::vector<pid_t> pids;
  std::ifstream in(log);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Whether `pid` is still the stand-in's `sleep` (a pid reused by another
// program does not count).
bool still_hanging(pid_t pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  if (text.rfind("sleep", 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

bool any_hanging(const std::vector<pid_t>& pids) { return std::ranges::any_of(pids, still_hanging); }

// A folder holding a link to `program` (or a copy where no link can be
// made) and the stand-in `ardvex`, which logs its pid and hangs.
struct HungFolder {
  ardvex::testing::TempDir dir;
  fs::path program;
  fs::path log;

  explicit HungFolder(const fs::path& original) {
    program = dir.path() / original.filename();
    std::error_code ec;
    fs::create_hard_link(original, program, ec);
    if (ec) fs::copy_file(original, program);
    log = dir.path() / "calls.log";
    testing::write_script(dir.path() / "ardvex", "echo $$ >> '" + log.string() + "'\nexec sleep 600\n");
  }
};

QProcessEnvironment hung_environment(const HungFolder& folder, const char* time_scale) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kInnerLogVariable), QString::fromStdString(folder.log.string()));
  env.insert(QStringLiteral("ARDVEX_DESKTOP_TIME_SCALE"), QString::fromLatin1(time_scale));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // No update check leaves the machine.
  env.insert(QStringLiteral("ARDVEX_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9"));
  return env;
}

// Runs inside the copy that DesktopHungCliProcess starts.
TEST(DesktopHungCliInner, TheWindowLivesWhileEveryCallHangs) {
  if (qEnvironmentVariableIsEmpty(kInnerLogVariable)) GTEST_SKIP() << "started by DesktopHungCliProcess only";
  const fs::path log = qEnvironmentVariable(kInnerLogVariable).toStdString();
  ardvex::testing::TempHome home;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  auto window = run_desktop_app(*app, find_cli_program());
  UpdateFrame& frame = window->frame();

  // A timer on the UI thread: the longest gap between two of its ticks.
  QElapsedTimer clock;
  clock.start();
  qint64 last_tick = clock.elapsed();
  qint64 worst_gap = 0;
  QTimer ticker;
  ticker.setInterval(20);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    worst_gap = std::max(worst_gap, clock.elapsed() - last_tick);
    last_tick = clock.elapsed();
  });
  ticker.start();

  const DesktopPage pages[] = {DesktopPage::of(PageKind::Models),       DesktopPage::of(PageKind::Settings),
                               DesktopPage::capability(CapabilityTab::Translate),
                               DesktopPage::of(PageKind::Integrations), DesktopPage::of(PageKind::Account),
                               DesktopPage::of(PageKind::Finetune),     DesktopPage::of(PageKind::Capabilities),
                               DesktopPage::of(PageKind::Engine)};
  qint64 worst_switch = 0;
  std::size_t switches = 0;
  const auto switch_pages = [&] {
    for (const DesktopPage& page : pages) {
      QElapsedTimer taken;
      taken.start();
      frame.update([page](Frame& f) { navigate_to_page(f, page); });
      frame.flush();
      // Painting is what waited on Qt's pool when blocking work ran there.
      (void)window->grab();
      worst_switch = std::max(worst_switch, taken.elapsed());
      ++switches;
      testing::wait_until([] { return false; }, milliseconds(20));
    }
  };
  frame.update([](Frame& f) { spawn_discover_query(f); });
  while (started_calls(log).size() < kHungCalls && clock.elapsed() < 60000) switch_pages();
  switch_pages();
  const std::vector<pid_t> calls = started_calls(log);
  ASSERT_GE(calls.size(), kHungCalls);
  EXPECT_LE(frame.work().query_threads(), kQueryWorkers) << "hung calls grow no threads past the bound";
  // Painting that waits on hung calls waits for ever (they never end); the
  // bound leaves room for a switch on a machine busy with other tests, as a
  // gap holds the switch that ran in it.
  EXPECT_LT(worst_gap, 5000) << "the UI thread's timer stalled";
  EXPECT_LT(worst_switch, 5000) << "a page switch waited on hung calls (" << switches << " switches)";

  // Each call ends at its limit while the window stays, and says so.
  EXPECT_TRUE(testing::wait_until([&] { return !any_hanging(calls); }, seconds(60)))
      << "a hung call outlived its time limit";
  EXPECT_TRUE(testing::wait_until(
      [&] { return frame.state().engine.status_unanswered && frame.state().library.discover_error; }, seconds(30)));
  EXPECT_EQ(frame.state().library.discover_error, cli_timed_out_text());
  frame.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Engine)); });
  frame.flush();
  auto* notice = window->findChild<StatusDotRowWidget*>(QStringLiteral("engine-status-timeout"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->title_label()->text(), to_qstring(translate_ui_key("serve.err.cli_timeout")));
  auto* retry = window->findChild<QWidget*>(QStringLiteral("engine-status-retry"));
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isVisible());

  // Quitting while calls hang ends and reaps every one of them.
  ASSERT_TRUE(testing::wait_until([&] { return !testing::own_children({.running_only = true}).empty(); },
                                  seconds(20)));
  QElapsedTimer quitting;
  quitting.start();
  window.reset();
  EXPECT_LT(quitting.elapsed(), kShutDownGrace.count());
  EXPECT_TRUE(testing::own_children().empty()) << "a child outlived the window";
}

TEST(DesktopHungCliProcess, TheWindowLivesThroughHungCallsAndEndsThemAll) {
  HungFolder folder(platform::current_executable().value());
  QProcess inner;
  inner.setProcessEnvironment(hung_environment(folder, "0.1"));
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.start(QString::fromStdString(folder.program.string()),
              {QStringLiteral("--gtest_filter=DesktopHungCliInner.TheWindowLivesWhileEveryCallHangs")});
  const bool ended = inner.waitForFinished(180000);
  if (!ended) {
    inner.kill();
    inner.waitForFinished(10000);
  }
  const std::string output = inner.readAll().toStdString();
  ASSERT_TRUE(ended) << "the desktop froze\n" << output;
  EXPECT_EQ(inner.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_FALSE(any_hanging(started_calls(folder.log))) << "a call outlived the desktop";
}

// SIGTERM ends the real program the way its Quit does: it exits on its own
// terms, and no call it had started is left running.
TEST(DesktopHungCliProcess, SigtermEndsTheDesktopAndEveryCall) {
  HungFolder folder(testing::built_cli_program().parent_path() / "lumeri_desktop");
  ardvex::testing::TempHome home;
  QProcess desktop;
  desktop.setProcessEnvironment(hung_environment(folder, "1"));
  desktop.setProcessChannelMode(QProcess::MergedChannels);
  desktop.start(QString::fromStdString(folder.program.string()), {});
  ASSERT_TRUE(desktop.waitForStarted(10000));
  // The start-up reads, then the first loads: several calls hang at once.
  const bool hanging = testing::wait_until(
      [&] {
        const auto calls = started_calls(folder.log);
        return std::ranges::count_if(calls, still_hanging) >= 3;
      },
      seconds(30));
  ASSERT_TRUE(hanging) << desktop.readAll().toStdString();
  ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
  const bool ended = desktop.waitForFinished(15000);
  if (!ended) {
    desktop.kill();
    desktop.waitForFinished(10000);
  }
  const std::string output = desktop.readAll().toStdString();
  ASSERT_TRUE(ended) << output;
  EXPECT_EQ(desktop.exitStatus(), QProcess::NormalExit) << "SIGTERM killed it on the spot\n" << output;
  EXPECT_EQ(desktop.exitCode(), 0) << output;
  EXPECT_FALSE(any_hanging(started_calls(folder.log))) << "a call outlived the desktop";
}

// The read of the saved settings that starts before the window is one of
// the hung calls: quitting ends it too, well before its own limit (30 s at
// this time scale) is reached.
TEST(DesktopHungCliProcess, QuittingEndsTheHungStartUpReadAtOnce) {
  HungFolder folder(testing::built_cli_program().parent_path() / "lumeri_desktop");
  ardvex::testing::TempHome home;
  QProcess desktop;
  desktop.setProcessEnvironment(hung_environment(folder, "3"));
  desktop.setProcessChannelMode(QProcess::MergedChannels);
  desktop.start(QString::fromStdString(folder.program.string()), {});
  ASSERT_TRUE(desktop.waitForStarted(10000));
  const bool hanging = testing::wait_until(
      [&] { return std::ranges::count_if(started_calls(folder.log), still_hanging) >= 3; }, seconds(30));
  ASSERT_TRUE(hanging) << desktop.readAll().toStdString();
  ::kill(static_cast<pid_t>(desktop.processId()), SIGTERM);
  const bool ended = desktop.waitForFinished(15000);
  if (!ended) {
    desktop.kill();
    desktop.waitForFinished(30000);
  }
  const std::string output = desktop.readAll().toStdString();
  ASSERT_TRUE(ended) << "the quit waited for the start-up read\n" << output;
  EXPECT_EQ(desktop.exitCode(), 0) << output;
  EXPECT_FALSE(any_hanging(started_calls(folder.log))) << "a call outlived the desktop";
}

}  // namespace
}  // namespace ardvex::desktop
