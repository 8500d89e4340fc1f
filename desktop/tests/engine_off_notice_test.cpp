#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "window_driver.hpp"

namespace ardvex::desktop {
namespace {

using namespace std::chrono_literals;

// Every workspace that needs the engine tells that it is stopped and starts
// it in place; the real engine answers on a port of its own.
class DesktopEngineOffProcess : public ::testing::Test, protected testing::WindowDriver {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("en");
    apply_app_theme(*qApp);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(run_cli_checked({"config", "set", "--", "serve-port", std::to_string(port)}).has_value());
    window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, port), testing::built_cli_program());
    window->resize(1280, 800);
    window->show();
  }
  void TearDown() override {
    (void)run_cli_checked({"serve", "stop"});
    window.reset();
    set_ui_language("zh");
  }
  bool notice_says_off() {
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == tr_key("cap.engine_off.msg")) return true;
    return false;
  }

  ardvex::testing::TempHome home;
  std::uint16_t port = testing::free_loopback_port();
};

TEST_F(DesktopEngineOffProcess, EachWorkspaceOffersToStartAStoppedEngine) {
  update([](Frame& f) { choose_capability_page(f, CapabilityTab::Chat); });
  EXPECT_EQ(shown(QStringLiteral("engine-off-start")), nullptr) << "not before a status read has answered";
  update(spawn_refresh_engine_status);
  ASSERT_TRUE(testing::wait_until([&] { return state().engine.status_known; }, 30s));
  ASSERT_FALSE(state().engine.engine_reachable);
  for (const CapabilityTab tab : {CapabilityTab::Translate, CapabilityTab::Asr, CapabilityTab::Ocr,
                                  CapabilityTab::Chat, CapabilityTab::Search, CapabilityTab::Code}) {
    SCOPED_TRACE(static_cast<int>(tab));
    update([tab](Frame& f) { choose_capability_page(f, tab); });
    auto* start = shown<QPushButton>(QStringLiteral("engine-off-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), tr_key("engine.start"));
    EXPECT_TRUE(notice_says_off());
  }
  ASSERT_TRUE(click(QStringLiteral("engine-off-start")));
  ASSERT_TRUE(testing::wait_until([&] { return state().engine.engine_reachable; }, 60s))
      << (state().engine.start_error ? state().engine.start_error->text() : "no start error");
  settle();
  EXPECT_EQ(state().engine.engine_port, port);
  EXPECT_EQ(shown(QStringLiteral("engine-off-start")), nullptr) << "a running engine needs no offer";
  EXPECT_FALSE(notice_says_off());
}

}  // namespace
}  // namespace ardvex::desktop
