// Focus after a popup or dialog closes: it goes back to what had it when the
// layer opened, never on to the next control of the tab chain (the first
// sidebar row, which would then show its focus ring beside the current page).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/bench_run.hpp"
#include "app/page_registry.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

class DesktopFocusReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    // Its own port that nothing answers on: a status read never finds an
    // engine that another program runs on the default port.
    Desktop state{DesktopPrefs{}};
    state.engine.configured_port = no_engine_.port();
    window_ = std::make_unique<MainWindow>(std::move(state), "/nonexistent/ardvex");
    window_->show();
    QApplication::setActiveWindow(window_.get());
    for (const ScreenshotShot& shot : registered_shots()) {
      if (shot.name != "models-mine-menu") continue;
      window_->frame().update([&](Frame& f) {
        f.state().page = shot.page;
        shot.state(f);
        f.state().library.open_menu_key.reset();
        f.rerender();
      });
    }
    settle();
  }
  void TearDown() override {
    window_->frame().update(close_benchmark_dialog);
    testing::wait_for_background_work(window_->frame());
    window_.reset();
    set_ui_language("zh");
  }

 public:
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    window_->frame().flush();
    QCoreApplication::processEvents();
  }
  QPushButton* visible_button(const QString& id) {
    for (QPushButton* b : window_->findChildren<QPushButton*>(id))
      if (b->isVisible()) return b;
    return nullptr;
  }
  QPushButton* visible_button_reading(const QString& text) {
    for (QPushButton* b : window_->findChildren<QPushButton*>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  void click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::DeadPort no_engine_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(DesktopFocusReturn, ClosingADialogOrPopupGivesTheFocusBackToItsOpener) {
  const QString trigger = QStringLiteral("more-btn-mine-chat-gemma3:1b-q4_k_m");
  struct Case {
    const char* name;
    QString opener;
    std::function<void(DesktopFocusReturn&)> then;   // after the opener's click
    std::function<void(DesktopFocusReturn&)> close;  // from inside the layer
  };
  const Case cases[] = {
      {"import panel", QStringLiteral("import-open"), [](DesktopFocusReturn&) {},
       [](DesktopFocusReturn& t) { t.click(t.visible_button(QStringLiteral("import-modal-close"))); }},
      {"row menu, closed by Escape", trigger, [](DesktopFocusReturn&) {},
       [](DesktopFocusReturn& t) {
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         t.settle();
       }},
      {"speed test from the row menu", trigger,
       [](DesktopFocusReturn& t) { t.click(t.visible_button_reading(tr_key("bench.menu"))); },
       [](DesktopFocusReturn& t) { t.click(t.visible_button(QStringLiteral("bench-close"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPushButton* opener = visible_button(c.opener);
    ASSERT_NE(opener, nullptr);
    opener->setFocus(Qt::MouseFocusReason);
    click(opener);
    c.then(*this);
    c.close(*this);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, opener) << "focus on " << (focus ? focus->objectName().toStdString() : std::string("nothing"));
  }
  EXPECT_FALSE(window_->frame().state().bench.bench_model.has_value());
  EXPECT_FALSE(window_->frame().state().imports.import_panel_open);
}

// A render that hides the focused control (a button that another replaces
// in its place, or that a running sign-in puts away) leaves focus on the
// page, on the control that took its place, not on the sidebar's first row.
TEST_F(DesktopFocusReturn, AControlThatARenderPutsAwayHandsFocusToItsReplacement) {
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  struct Case {
    const char* name;
    DesktopPage page;
    std::function<void(Desktop&)> before;
    QString focused;
    std::function<void(Desktop&)> change;
    QString replacement;
  };
  const Case cases[] = {
      {"engine start becomes stop", DesktopPage::of(PageKind::Engine),
       [](Desktop& d) { d.engine.engine_reachable = false; }, QStringLiteral("engine-start"),
       [](Desktop& d) { d.engine.engine_reachable = true; }, QStringLiteral("engine-stop")},
      {"engine stop becomes start", DesktopPage::of(PageKind::Engine),
       [](Desktop& d) { d.engine.engine_reachable = true; }, QStringLiteral("engine-stop"),
       [](Desktop& d) { d.engine.engine_reachable = false; }, QStringLiteral("engine-start")},
      {"a started sign-in offers its cancel", DesktopPage::of(PageKind::Account),
       [](Desktop& d) {
         d.logged_in = false;
         d.account_status_known = true;
         d.sign_in.login_running = false;
       },
       QStringLiteral("btn-login-start"), [](Desktop& d) { d.sign_in.login_running = true; },
       QStringLiteral("btn-login-cancel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->frame().update([&](Frame& f) {
      f.state().page = c.page;
      c.before(f.state());
      f.rerender();
    });
    settle();
    QPushButton* focused = visible_button(c.focused);
    ASSERT_NE(focused, nullptr);
    focused->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focused->hasFocus());
    window_->frame().update([&](Frame& f) {
      c.change(f.state());
      f.rerender();
    });
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->objectName(), c.replacement) << "focus on " << focus->objectName().toStdString();
  }
  window_->frame().update([](Frame& f) { f.state().sign_in.login_running = false; });
}

}  // namespace
}  // namespace ardvex::desktop
