// The tray: its pure parts and its relabelling offscreen, the no-tray path,
// and under a real tray host (xvfb-run with trayer) the engine item starting
// and stopping the real engine while the menu follows, and every way of
// quitting ending the program.
#include "main/tray.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <set>

#include "app/engine_status.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/quit_signals.hpp"
#include "serve/cli_runners.hpp"
#include "serve/engine_queries.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "views/bench/bench_rows.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopTray, CapabilityIdsAndLabels) {
  const std::pair<const char*, std::optional<CapabilityKind>> ids[] = {{"cap:0", CapabilityKind::Translate},
                                                                       {"cap:5", CapabilityKind::CodeAgent},
                                                                       {"cap:+3", CapabilityKind::Chat},
                                                                       {"cap:6", std::nullopt},
                                                                       {"cap:", std::nullopt},
                                                                       {"cap:-1", std::nullopt},
                                                                       {"cap:3x", std::nullopt},
                                                                       {"cap:+", std::nullopt},
                                                                       {"engine", std::nullopt},
                                                                       {"cap:99999999999", std::nullopt}};
  for (const auto& [id, kind] : ids) EXPECT_EQ(tray_capability_of(id), kind) << id;

  set_ui_language("en");
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Chat, "", false), "Chat · Get");
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Embed, "bge-M3", true), "Search · bge-M3");
  EXPECT_EQ(format_capability_label_with_model(CapabilityKind::Asr, "sense", false),
            "Transcribe · sense · Get");
  set_ui_language("zh");
}

TEST(DesktopTray, TheIconIsAnAntialiasedBlackDrop) {
  const QImage image = tray_icon_image();
  ASSERT_EQ(image.size(), QSize(32, 32));
  const std::set<int> allowed = {0, 28, 56, 85, 113, 141, 170, 198, 226, 255};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const QColor c = image.pixelColor(x, y);
      ASSERT_TRUE(allowed.contains(c.alpha())) << x << "," << y;
      ASSERT_EQ(c.red() + c.green() + c.blue(), 0);
    }
  EXPECT_EQ(image.pixelColor(16, 22).alpha(), 255) << "the body";
  EXPECT_EQ(image.pixelColor(16, 1).alpha(), 0) << "above the tip";
  EXPECT_EQ(image.pixelColor(2, 5).alpha(), 0) << "beside the cone";
  EXPECT_EQ(image.pixelColor(31, 31).alpha(), 0);
  int rim = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (const int alpha = image.pixelColor(x, y).alpha(); alpha > 0 && alpha < 255) ++rim;
  EXPECT_GT(rim, 20) << "the rim is antialiased";
}

// The menu handles without an icon: relabelling needs no tray host.
struct Menu {
  Menu() {
    state.status_item = menu.addAction(QString());
    state.engine_item = menu.addAction(QString());
    state.abilities_menu = menu.addMenu(QString());
    for (auto& item : state.ability_items) item = state.abilities_menu->addAction(QString());
    state.update_item = menu.addAction(QString());
  }
  QMenu menu;
  TrayState state;
};

TEST(DesktopTray, RelabelsFromTheState) {
  set_ui_language("en");
  Menu m;
  Desktop desktop{DesktopPrefs{}, 11520};
  refresh_tray_menu(m.state, desktop);
  EXPECT_EQ(m.state.status_item->text(), "Engine asleep");
  EXPECT_EQ(m.state.engine_item->text(), "Start engine");
  EXPECT_EQ(m.state.abilities_menu->title(), "Ability · 0/6");
  EXPECT_EQ(m.state.ability_items[3]->text(), "Chat · Get");
  // Another program on the port: said so, and the item still offers a start
  // (which is refused with the reason), never a stop.
  desktop.engine.port_taken = 40111;
  refresh_tray_menu(m.state, desktop);
  EXPECT_EQ(m.state.status_item->text(), "Port 40111 is taken by another program");
  EXPECT_EQ(m.state.engine_item->text(), "Start engine");
  set_ui_language("zh");
  refresh_tray_menu(m.state, desktop);
  EXPECT_EQ(m.state.status_item->text(), QString::fromUtf8("端口 40111 被另一个程序占用"));
  set_ui_language("en");
  desktop.engine.port_taken.reset();
  desktop.engine.engine_reachable = true;
  desktop.engine.engine_port = 40111;
  desktop.engine.ready_capability_count = 2;
  refresh_tray_menu(m.state, desktop);
  EXPECT_EQ(m.state.status_item->text(), "Running · port 40111");
  EXPECT_EQ(m.state.engine_item->text(), "Stop engine");
  EXPECT_EQ(m.state.abilities_menu->title(), "Ability · 2/6");

  // The item names the step a click takes: a found update that is not
  // downloaded yet offers the check, not a restart.
  struct Case {
    bool busy;
    bool staged;
    bool downloaded;
    bool available;
    std::string_view key;
  };
  const Case cases[] = {{true, true, true, true, "settings.update.working"},
                        {false, true, true, true, "update.restart_pill"},
                        {false, false, true, true, "settings.update.install"},
                        {false, false, false, true, "tray.update"},
                        {false, false, false, false, "tray.update"}};
  for (const Case& c : cases) {
    desktop.sign_in.update_busy = c.busy;
    desktop.sign_in.update_staged_version = c.staged ? std::optional<std::string>("9.9") : std::nullopt;
    desktop.sign_in.update_downloaded_installer =
        c.downloaded ? std::optional<VerifiedInstaller>(VerifiedInstaller{"/tmp/x.zip", "ab"}) : std::nullopt;
    desktop.sign_in.update_available =
        c.available ? std::optional<UpdateOffer>(UpdateOffer{"9.9", "https://x", std::nullopt})
                    : std::nullopt;
    refresh_tray_menu(m.state, desktop);
    EXPECT_EQ(m.state.update_item->text(), tr_key(c.key)) << c.key;
  }
  set_ui_language("zh");
  refresh_tray_menu(m.state, desktop);
  EXPECT_EQ(m.state.status_item->text(), "正在运行 · 端口 40111") << "a language switch reaches the menu";
}

class DesktopTrayWindow : public ::testing::Test {
 protected:
  std::unique_ptr<MainWindow> open(uint16_t port = 11520) {
    auto window =
        std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program(),
                                     MainWindowHooks{.tray_present = {}, .quit = [this] { ++quits; }});
    window->show();
    return window;
  }
  ardvex::testing::TempHome home;
  int quits = 0;
};

TEST_F(DesktopTrayWindow, ClicksOpenPagesAndCopyTheEndpoint) {
  auto window = open(40222);
  handle_tray_menu_event("cap:3", *window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Models)) << "no chat model yet";
  window->frame().update([](Frame& f) {
    f.state().library.models = {ModelEntryView{.id = "chat-a", .category = "chat"}};
    f.state().library.installed_model_ids = {"chat-a"};
  });
  handle_tray_menu_event("cap:+3", *window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::capability(CapabilityTab::Chat));
  handle_tray_menu_event("settings", *window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Settings));
  handle_tray_menu_event("cap:7", *window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Settings)) << "ignored";
  window->hide();
  handle_tray_menu_event("open", *window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Settings)) << "shown on the same page";
  handle_tray_menu_event("copy", *window);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:40222/v1");
}

// Offscreen there is no tray host: nothing is built, close quits, and the
// desktop's own status refresh still runs.
TEST_F(DesktopTrayWindow, WithoutATrayHostCloseQuitsWhileTheRefreshRuns) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray host is present";
  auto window = open();
  EXPECT_EQ(build_tray_menu(*window), nullptr);
  EXPECT_EQ(tray_state(), nullptr);
  start_periodic_engine_status(window->frame(), std::chrono::milliseconds(50));
  EXPECT_FALSE(window->close());
  EXPECT_EQ(quits, 1);
  const Counter before = window->frame().state().status_sequence;
  EXPECT_TRUE(testing::wait_until([&] { return window->frame().state().status_sequence >= before + 2; },
                                  std::chrono::seconds(30)));
  // A refresh every 50 ms keeps the pool busy for good: stop it, then let
  // the refreshes under way finish.
  auto* timer = window->frame().findChild<QTimer*>(QStringLiteral("engine-status-timer"));
  ASSERT_NE(timer, nullptr);
  timer->stop();
  EXPECT_TRUE(testing::wait_for_background_work(window->frame()));
}

// Runs inside the child that DesktopTrayProcess starts on the X display.
TEST(DesktopTrayInner, TheEngineItemFollowsAndDrivesTheEngine) {
  if (qEnvironmentVariableIsEmpty("LUMERI_TRAY_INNER")) GTEST_SKIP() << "started by DesktopTrayProcess only";
  if (!testing::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(60)))
    GTEST_SKIP() << "no system tray";
  set_ui_language("en");
  ardvex::testing::TempHome home;
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_TRUE(run_cli_checked({"config", "set", "serve-port", std::to_string(port)}).has_value());
  int quits = 0;
  auto window =
      std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program(),
                                   MainWindowHooks{.tray_present = {}, .quit = [&quits] { ++quits; }});
  window->show();
  TrayMenu* tray = build_tray_menu(*window);
  ASSERT_NE(tray, nullptr);
  ASSERT_NE(tray_state(), nullptr);
  const TrayState& state = tray->state();
  const auto action = [&](const char* id) {
    return state.icon->contextMenu()->findChild<QAction*>(QString::fromLatin1(id));
  };
  ASSERT_NE(action("engine"), nullptr);
  ASSERT_NE(action("cap:5"), nullptr);
  EXPECT_EQ(state.status_item->text(), "Connecting to on-device engine…");
  EXPECT_TRUE(testing::wait_until([&] { return state.status_item->text() == "Engine asleep"; },
                                  std::chrono::seconds(5)));

  action("engine")->trigger();
  ASSERT_TRUE(testing::wait_until([&] { return window->frame().state().engine.engine_reachable; },
                                  std::chrono::seconds(60)));
  const QString running = QStringLiteral("Running · port %1").arg(port);
  EXPECT_TRUE(testing::wait_until([&] { return state.status_item->text() == running; },
                                  std::chrono::milliseconds(1500)))
      << "the menu follows within a second";
  EXPECT_EQ(state.engine_item->text(), "Stop engine");

  action("engine")->trigger();
  ASSERT_TRUE(testing::wait_until([&] { return !window->frame().state().engine.engine_reachable; },
                                  std::chrono::seconds(60)));
  EXPECT_TRUE(testing::wait_until([&] { return state.status_item->text() == "Engine asleep"; },
                                  std::chrono::milliseconds(1500)));
  EXPECT_FALSE(query_serve_status_json().running);

  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->isVisible()) << "with a tray, close hides";
  EXPECT_EQ(quits, 0);
  action("open")->trigger();
  EXPECT_TRUE(window->isVisible());
  (void)run_cli_checked({"serve", "stop"});
  testing::wait_for_background_work(window->frame());
  set_ui_language("zh");
}

// Runs inside the child that DesktopTrayProcess starts on the X display.
// Each way of quitting ends the event loop once file dialogs, modal and not,
// have been opened and closed, although the window hides on close.
TEST(DesktopTrayInner, EveryQuitEndsTheProgramAfterFileDialogs) {
  if (qEnvironmentVariableIsEmpty("LUMERI_TRAY_INNER")) GTEST_SKIP() << "started by DesktopTrayProcess only";
  if (!testing::wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(60)))
    GTEST_SKIP() << "no system tray";
  ardvex::testing::TempHome home;
  install_quit_handling(*qApp);
  enum class Route { Shortcut, TrayItem, Terminate, PlatformQuit };
  const std::pair<Route, const char*> routes[] = {{Route::Shortcut, "Ctrl+Q"},
                                                  {Route::TrayItem, "the tray's Quit"},
                                                  {Route::Terminate, "SIGTERM"},
                                                  {Route::PlatformQuit, "the session's quit request"}};
  constexpr int kStillRunning = 9;
  for (const auto& [route, name] : routes) {
    auto window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
    window->show();
    TrayMenu* tray = build_tray_menu(*window);
    ASSERT_NE(tray, nullptr);
    ASSERT_FALSE(window->close());
    ASSERT_FALSE(window->isVisible()) << "with a tray, close hides";
    window->show();

    // The user cancels every file dialog that opens.
    QTimer cancel_dialogs;
    QObject::connect(&cancel_dialogs, &QTimer::timeout, [] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) dialog->reject();
    });
    cancel_dialogs.start(100);
    bool quit_asked = false;
    const auto quit = [&, route = route] {
      quit_asked = true;
      switch (route) {
        case Route::Shortcut:
          window->findChild<QAction*>(QStringLiteral("lumeri::Quit"))->trigger();
          break;
        case Route::TrayItem:
          tray->state().icon->contextMenu()->findChild<QAction*>(QStringLiteral("quit"))->trigger();
          break;
        case Route::Terminate:
          ::kill(::getpid(), SIGTERM);
          break;
        case Route::PlatformQuit:
          QCoreApplication::quit();
          break;
      }
    };
    DesktopHost& host = window->frame().host();
    QTimer::singleShot(0, [&] {
      host.open_dialog(
          DialogRequest{.kind = DialogRequest::Kind::OpenFile, .folder = home.path()}, [&](DialogChoice) {
            host.open_dialog(
                DialogRequest{.kind = DialogRequest::Kind::OpenFiles, .folder = home.path(), .modal = false},
                [&](DialogChoice) { QTimer::singleShot(200, quit); });
          });
    });
    QTimer::singleShot(std::chrono::seconds(60), [] { QCoreApplication::exit(kStillRunning); });
    EXPECT_EQ(QApplication::exec(), 0) << name << " left the program running";
    EXPECT_TRUE(quit_asked) << name;
  }
}

// An X server of its own for each run, so that runs side by side never
// share a tray: trayer hosts the tray there and the inner test runs on that
// display in a child of its own (this program runs offscreen). A tray host
// that cannot be had fails the test; it never passes by skipping.
void run_under_a_tray_host(const char* inner_test) {
  QProcess xvfb;
  // "-displayfd 1": the server picks a free display and prints its number.
  xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp")});
  ASSERT_TRUE(xvfb.waitForStarted(10000)) << "Xvfb cannot start";
  QByteArray number;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
        return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(60)))
      << "Xvfb named no display";
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  ASSERT_NE(display, QStringLiteral(":")) << "Xvfb named no display";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.remove(QStringLiteral("XAUTHORITY"));
  QProcess trayer;
  trayer.setProcessEnvironment(env);
  trayer.start(QStringLiteral("trayer"), {QStringLiteral("--expand"), QStringLiteral("false")});
  ASSERT_TRUE(trayer.waitForStarted(10000)) << "trayer cannot start";
  QProcess inner;
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("LUMERI_TRAY_INNER"), QStringLiteral("1"));
  inner.setProcessEnvironment(env);
  inner.setProcessChannelMode(QProcess::MergedChannels);
  inner.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1").arg(QString::fromLatin1(inner_test))});
  const bool ended = inner.waitForFinished(240000);
  const QString output = QString::fromUtf8(inner.readAll());
  for (QProcess* helper : {&trayer, &xvfb}) {
    helper->terminate();
    if (!helper->waitForFinished(10000)) {
      helper->kill();
      helper->waitForFinished(10000);
    }
  }
  ASSERT_TRUE(ended) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("[  SKIPPED ]"))) << "no tray on its own display: " << output.toStdString();
  EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(DesktopTrayProcess, FollowsTheEngineUnderATrayHost) {
  run_under_a_tray_host("DesktopTrayInner.TheEngineItemFollowsAndDrivesTheEngine");
}

TEST(DesktopTrayProcess, QuitEndsTheProgramUnderATrayHost) {
  run_under_a_tray_host("DesktopTrayInner.EveryQuitEndsTheProgramAfterFileDialogs");
}

}  // namespace
}  // namespace ardvex::desktop
