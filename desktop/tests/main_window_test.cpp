#include "main/main_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/desktop_prefs.hpp"
#include "app/navigation.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "sidebar/sidebar.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"
#include "views/page_view.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {
namespace {

class DesktopMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
  }
  void TearDown() override {
    UI_THEME_LIGHT = true;
    set_ui_language("zh");
    apply_app_theme(*qApp);
  }

  std::unique_ptr<MainWindow> open(MainWindowHooks hooks = {}) {
    if (!hooks.quit) hooks.quit = [this] { ++quits; };
    auto window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), cli, std::move(hooks));
    window->show();
    QCoreApplication::processEvents();
    return window;
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  static T* find(QWidget* root, const char* id) {
    return root->findChild<T*>(QString::fromLatin1(id));
  }
  static bool selected(QWidget* w) { return w->property("selected").toString() == QStringLiteral("true"); }

  ardvex::testing::TempHome home;
  std::filesystem::path cli = testing::built_cli_program();
  int quits = 0;
};

TEST_F(DesktopMainWindow, OpensAtItsSizeWithTheProductTitle) {
  auto window = open();
  EXPECT_EQ(window->size(), kMainWindowSize);
  EXPECT_EQ(window->minimumSize(), kMainWindowMinimumSize);
  window->resize(400, 300);
  EXPECT_EQ(window->size(), kMainWindowMinimumSize) << "never smaller than 880 × 600";
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumeri模型"));
  EXPECT_EQ(desktop_ref(), &window->frame());
  window.reset();
  EXPECT_TRUE(desktop_ref().isNull());
}

TEST_F(DesktopMainWindow, SidebarSwitchesPagesAndHighlightsOneRow) {
  auto window = open();
  auto* engine = find(window.get(), "nav.engine");
  auto* models = find<QPushButton>(window.get(), "nav.models");
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(models, nullptr);
  EXPECT_TRUE(selected(engine));
  QTest::mouseClick(models, Qt::LeftButton);
  settle();
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Models));
  EXPECT_TRUE(selected(models));
  EXPECT_FALSE(selected(engine));
  auto* header = window->root_view()->current_page()->findChild<QWidget*>(QStringLiteral("page-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->findChildren<QLabel*>().value(0)->text(), QStringLiteral("模型"));

  // Any capability workspace highlights the overview's row.
  window->frame().update(
      [](Frame& f) { refresh_page_data(f, DesktopPage::capability(CapabilityTab::Chat)); });
  settle();
  EXPECT_TRUE(selected(find(window.get(), "nav.capabilities")));
  EXPECT_FALSE(selected(models));

  // The account page (through the footer) highlights none.
  auto* footer = find(window.get(), "account-footer");
  QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
  settle();
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Account));
  for (const char* id :
       {"nav.engine", "nav.capabilities", "nav.models", "nav.finetune", "nav.integrations", "nav.settings"})
    EXPECT_FALSE(selected(find(window.get(), id))) << id;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DesktopMainWindow, LanguageAndThemeChoicesChangeEveryTextAndColourAndAreSaved) {
  auto window = open();
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle();
  auto* sidebar = find(window.get(), "sidebar");
  const QColor light_sidebar = sidebar->grab().toImage().pixelColor(sidebar->width() / 2, 4);
  const QString zh_models = find<QPushButton>(window.get(), "nav.models")->text();
  EXPECT_EQ(zh_models, QStringLiteral("模型"));

  QTest::mouseClick(find<QPushButton>(window.get(), "lang-en"), Qt::LeftButton);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ardvex")) << "the title changes at once";
  settle();
  EXPECT_EQ(find<QPushButton>(window.get(), "nav.models")->text(), QStringLiteral("Models"));
  EXPECT_EQ(find<QLabel>(window.get(), "brand-tagline")->text(), QStringLiteral("Your AI model engine"));
  EXPECT_EQ(find<QLabel>(window.get(), "account-name")->text(), QStringLiteral("Sign in"));

  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  settle();
  const QColor dark_sidebar = sidebar->grab().toImage().pixelColor(sidebar->width() / 2, 4);
  EXPECT_EQ(light_sidebar, to_qcolor(Rgba{0xF6F5F3}));
  EXPECT_EQ(dark_sidebar, to_qcolor(Rgba{0x161519}));
  EXPECT_TRUE(selected(find(window.get(), "th-dark")));
  EXPECT_FALSE(selected(find(window.get(), "th-light")));

  const auto prefs = home.data_root() / "profiles" / "default" / "desktop.toml";
  const DesktopPrefs saved = parse_desktop_prefs(read_text(prefs));
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_EQ(saved.lang, "en");

  // Choosing what is already chosen writes nothing.
  std::filesystem::remove(prefs);
  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  QTest::mouseClick(find<QPushButton>(window.get(), "lang-en"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(std::filesystem::exists(prefs));
}

TEST_F(DesktopMainWindow, CtrlQQuits) {
  auto window = open();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
}

TEST_F(DesktopMainWindow, CloseQuitsWithoutATrayAndHidesWithOne) {
  auto window = open();
  EXPECT_FALSE(window->close());
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(window->isVisible()) << "quitting goes through the application, not the close";

  bool tray = true;
  auto with_tray = open({.tray_present = [&tray] { return tray; }});
  EXPECT_FALSE(with_tray->close());
  EXPECT_FALSE(with_tray->isVisible());
  EXPECT_EQ(quits, 1);
}

TEST_F(DesktopMainWindow, AccountFooterFollowsTheState) {
  // The footer follows the state: a signed-in account shows its summary.
  auto window = open();
  window->frame().update([](Frame& f) {
    f.state().logged_in = true;
    f.state().account = AccountInfo{"ab@x.io", "pro_plus", 12.5};
    f.rerender();
  });
  settle();
  EXPECT_EQ(find<QLabel>(window.get(), "account-avatar")->text(), QStringLiteral("A"));
  EXPECT_EQ(find<QLabel>(window.get(), "account-summary")->text(),
            QStringLiteral("Pro+ · 本月剩 12.50 小时"));
}

}  // namespace
}  // namespace ardvex::desktop
