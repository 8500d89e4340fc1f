// Focus after a popup or dialog closes: it goes back to what had it when the
// layer opened, never on to the next control of the tab chain (the first
// sidebar row, which would then show its focus ring beside the current page).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "app/bench_run.hpp"
#include "app/page_registry.hpp"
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
    window_ = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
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

}  // namespace
}  // namespace ardvex::desktop
