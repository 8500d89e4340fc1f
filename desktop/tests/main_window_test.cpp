#include "main/main_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/appearance.hpp"
#include "app/desktop_prefs.hpp"
#include "app/navigation.hpp"
#include "app/page_registry.hpp"
#include "app/serve_port.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/start_up.hpp"
#include "main/tray_handles.hpp"
#include "serve/cli_program.hpp"
#include "sidebar/sidebar.hpp"
#include "support.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "ui/widgets/segmented_control.hpp"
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

  std::unique_ptr<MainWindow> open(MainWindowHooks hooks = {},
                                   std::uint16_t engine_port = kDefaultEnginePort) {
    if (!hooks.quit) hooks.quit = [this] { ++quits; };
    auto window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}, engine_port), cli, std::move(hooks));
    window->show();
    QCoreApplication::processEvents();
    return window;
  }
  // Runs the queued updates and the render pass they asked for.
  static void settle(MainWindow& window) {
    QCoreApplication::processEvents();
    window.frame().flush();
    QCoreApplication::processEvents();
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
  settle(*window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Models));
  EXPECT_TRUE(selected(models));
  EXPECT_FALSE(selected(engine));
  EXPECT_EQ(window->root_view()->current_page()->objectName(), QStringLiteral("page-models"));
  auto* header = window->findChild<QWidget*>(QStringLiteral("page-models-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->findChildren<QLabel*>().value(0)->text(), QStringLiteral("模型"));

  // Any capability workspace highlights the overview's row.
  window->frame().update(
      [](Frame& f) { refresh_page_data(f, DesktopPage::capability(CapabilityTab::Chat)); });
  settle(*window);
  EXPECT_TRUE(selected(find(window.get(), "nav.capabilities")));
  EXPECT_FALSE(selected(models));

  // The account page (through the footer) highlights none.
  auto* footer = find(window.get(), "account-footer");
  QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rect().center());
  settle(*window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Account));
  for (const char* id :
       {"nav.engine", "nav.capabilities", "nav.models", "nav.finetune", "nav.integrations", "nav.settings"})
    EXPECT_FALSE(selected(find(window.get(), id))) << id;
}

// Each overview card opens the workspace on its tab, wherever it is
// clicked; the title bar stays on every page.
TEST_F(DesktopMainWindow, OverviewCardsOpenTheirTabs) {
  set_ui_language("en");
  auto window = open();
  QTest::mouseClick(find(window.get(), "nav.capabilities"), Qt::LeftButton);
  settle(*window);
  auto* header = window->findChild<QWidget*>(QStringLiteral("page-capabilities-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->findChildren<QLabel*>().value(0)->text(), QStringLiteral("Ability"));
  const std::vector<std::pair<const char*, CapabilityTab>> cards = {
      {"caps-card-translate", CapabilityTab::Translate},
      {"caps-card-asr", CapabilityTab::Asr},
      {"caps-card-ocr", CapabilityTab::Ocr},
      {"caps-card-chat", CapabilityTab::Chat},
      {"caps-card-search", CapabilityTab::Search},
      {"caps-card-code", CapabilityTab::Code}};
  for (const auto& [id, tab] : cards) {
    SCOPED_TRACE(id);
    window->frame().update([](Frame& f) { choose_capability_page(f, CapabilityTab::Translate); });
    window->frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Capabilities)); });
    settle(*window);
    auto* card = find(window.get(), id);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    // A click on the description text counts as a click on the card.
    auto* description = card->findChildren<QLabel*>().value(2);
    ASSERT_NE(description, nullptr);
    const QPoint at = description->mapTo(card, description->rect().center());
    window->frame().update([](Frame& f) { f.state().workspace.conversation_scroll_to_end = false; });
    QTest::mouseClick(card, Qt::LeftButton, {}, at);
    settle(*window);
    EXPECT_EQ(window->frame().state().page, DesktopPage::capability(tab));
    EXPECT_FALSE(window->frame().state().workspace.conversation_scroll_to_end)
        << "a card switches the tab without a history reload";
    EXPECT_NE(find(window.get(), "title-bar"), nullptr);
  }
  const auto names = [&] {
    QStringList texts;
    for (const auto& [id, tab] : cards)
      texts << find(window.get(), id)->findChildren<QLabel*>().value(1)->text();
    return texts;
  };
  window->frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Capabilities)); });
  settle(*window);
  EXPECT_EQ(names(), (QStringList{"Translate", "Transcribe", "OCR", "Chat", "Search", "Code"}));
}

// The window's overlay host lies above the pages and the sidebar: one click
// beside an open popup closes it and still reaches the button beneath.
TEST_F(DesktopMainWindow, AClickBesideAPopupClosesItAndReachesTheButtonBeneath) {
  auto window = open();
  OverlayHost* overlays = window->root_view()->overlays();
  ASSERT_NE(overlays, nullptr);
  auto* popup = new QWidget;
  popup->setObjectName(QStringLiteral("history-popover"));
  popup->setGeometry(400, 200, 200, 120);
  window->frame().update([](Frame& f) { f.state().workspace.history_panel_open = true; });
  UpdateFrame* frame = &window->frame();
  overlays->open(popup, OverlayPriority::Popup, {.dismiss_on_click_away = true, .on_dismiss = [frame] {
                                                   frame->update(dismiss_capability_popups);
                                                 }});
  QCoreApplication::processEvents();
  ASSERT_TRUE(popup->isVisible());
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.models"), Qt::LeftButton);
  settle(*window);
  EXPECT_FALSE(overlays->is_open(popup));
  EXPECT_FALSE(window->frame().state().workspace.history_panel_open);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Models))
      << "the click reached the sidebar";
}

TEST(DesktopServePort, AcceptsOnlyPortsFrom1024) {
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {{" 8080 ", 8080},
                                                                              {"+8080", 8080},
                                                                              {"1024", 1024},
                                                                              {"65535", 65535},
                                                                              {"1023", std::nullopt},
                                                                              {"0", std::nullopt},
                                                                              {"65536", std::nullopt},
                                                                              {"-1", std::nullopt},
                                                                              {"80a", std::nullopt},
                                                                              {"", std::nullopt},
                                                                              {"+", std::nullopt},
                                                                              {"-", std::nullopt},
                                                                              {"99999999999", std::nullopt}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_serve_port(text), expected) << '"' << text << '"';
}

// The port field saves through the real program: a valid entry lands in the
// configuration, anything else shows the invalid text and runs nothing.
TEST_F(DesktopMainWindow, PortFieldSavesThroughTheProgram) {
  const auto configured_port = [&] {
    const auto shown = run_cli_capture_json(cli, {"--json", "config", "show"});
    EXPECT_TRUE(shown.has_value());
    return nlohmann::json::parse(shown.value_or("{}")).value("serve_port", 0);
  };
  // The profile's own port, where nothing can listen: no engine of another
  // program on the default port takes part.
  const ardvex::testing::DeadPort no_engine;
  ASSERT_TRUE(run_cli_capture_json(cli, {"config", "set", "serve-port", std::to_string(no_engine.port())}));
  const int initial = configured_port();
  ASSERT_EQ(initial, no_engine.port());
  set_ui_language("en");
  auto window = open({}, no_engine.port());
  window->frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Settings)); });
  settle(*window);
  auto* input = find<QLineEdit>(window.get(), "settings-port-input");
  auto* notice = find<QLabel>(window.get(), "settings-port-notice");
  ASSERT_TRUE(input && notice);
  EXPECT_EQ(input->text(), QString::number(no_engine.port()));
  struct Case {
    std::string typed;
    bool saves;
  };
  for (const Case& c : {Case{"80", false}, Case{"1023", false}, Case{"65536", false}, Case{"-1", false},
                        Case{"", false}, Case{" +8080 ", true}}) {
    SCOPED_TRACE(c.typed);
    window->frame().update([](Frame& f) { f.state().settings_page.port_notice.reset(); });
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, QString::fromStdString(c.typed));
    EXPECT_EQ(window->frame().state().settings_page.port_input, c.typed) << "the text lives in the state";
    QTest::keyClick(input, Qt::Key_Return);
    if (c.saves) {
      EXPECT_TRUE(window->frame().state().settings_page.port_saving);
      // A second Enter while the save runs is ignored.
      QTest::keyClick(input, Qt::Key_Return);
      ASSERT_TRUE(testing::wait_until([&] { return !window->frame().state().settings_page.port_saving; },
                                      std::chrono::seconds(30)));
    }
    settle(*window);
    EXPECT_EQ(notice->text(), c.saves ? "Saved — restart the engine and desktop app to take effect."
                                      : "Port must be an integer between 1024 and 65535.");
    EXPECT_EQ(configured_port(), c.saves ? 8080 : initial);
  }
  EXPECT_EQ(window->frame().state().engine.engine_port, no_engine.port())
      << "the running desktop keeps its port";
  EXPECT_EQ(configured_serve_port(std::chrono::seconds(30)), 8080) << "the next start reads the saved one";
  EXPECT_EQ(configured_serve_port(std::chrono::milliseconds(0)), kDefaultEnginePort)
      << "a configuration not read in time gives the default";
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One look at every registered page: its title and a sample of its own
// pixels halfway down the left edge of its content.
struct PageSample {
  QString title;
  QColor pixel;
};
// Shows every registered page in turn and hands each to `look`.
void show_every_page(MainWindow& window, const std::function<void(PageKind, QWidget*)>& look) {
  for (const PageRegistration& page : registered_pages()) {
    // OCR reads the same in both languages; translation does not.
    window.frame().update([&page](Frame& f) {
      refresh_page_data(f, page.kind == PageKind::Capability
                               ? DesktopPage::capability(CapabilityTab::Translate)
                               : DesktopPage::of(page.kind));
    });
    QCoreApplication::processEvents();
    window.frame().flush();
    QCoreApplication::processEvents();
    look(page.kind, window.root_view()->current_page());
  }
}
std::map<PageKind, PageSample> sample_every_page(MainWindow& window) {
  std::map<PageKind, PageSample> samples;
  show_every_page(window, [&](PageKind kind, QWidget* shown) {
    auto* title = shown->findChild<EllipsisLabel*>();
    const QImage pixels = window.root_view()->grab().toImage();
    const QPoint spot = shown->mapTo(window.root_view(), QPoint(4, shown->height() / 2));
    samples[kind] = {title ? title->full_text() : QString(), pixels.pixelColor(spot)};
  });
  return samples;
}

TEST_F(DesktopMainWindow, LanguageAndThemeChoicesChangeEveryTextAndColourAndAreSaved) {
  auto window = open();
  const auto light_zh = sample_every_page(*window);
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle(*window);
  auto* sidebar = find(window.get(), "sidebar");
  const QColor light_sidebar = sidebar->grab().toImage().pixelColor(sidebar->width() / 2, 4);
  const QString zh_models = find<QPushButton>(window.get(), "nav.models")->text();
  EXPECT_EQ(zh_models, QStringLiteral("模型"));

  QTest::mouseClick(find<QPushButton>(window.get(), "lang-en"), Qt::LeftButton);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ardvex")) << "the title changes at once";
  settle(*window);
  EXPECT_EQ(find<QPushButton>(window.get(), "nav.models")->text(), QStringLiteral("Models"));
  EXPECT_EQ(find<QLabel>(window.get(), "brand-tagline")->text(), QStringLiteral("Your AI model engine"));
  EXPECT_EQ(find<QLabel>(window.get(), "account-name")->text(), QStringLiteral("Sign in"));

  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  settle(*window);
  const QColor dark_sidebar = sidebar->grab().toImage().pixelColor(sidebar->width() / 2, 4);
  EXPECT_EQ(light_sidebar, to_qcolor(Rgba{0xF6F5F3}));
  EXPECT_EQ(dark_sidebar, to_qcolor(Rgba{0x161519}));
  EXPECT_TRUE(selected(find(window.get(), "th-dark")));
  EXPECT_FALSE(selected(find(window.get(), "th-light")));

  // Every page follows: another palette and its title in English.
  const auto dark_en = sample_every_page(*window);
  ASSERT_EQ(dark_en.size(), light_zh.size());
  for (const auto& [kind, before] : light_zh) {
    SCOPED_TRACE(static_cast<int>(kind));
    const PageSample& after = dark_en.at(kind);
    EXPECT_LT(after.pixel.lightness(), before.pixel.lightness()) << "the page is drawn darker";
    EXPECT_FALSE(after.title.isEmpty());
    EXPECT_NE(after.title, before.title) << after.title.toStdString();
  }

  // Saved off the UI thread, in the order chosen.
  window->frame().wait_for_ordered_work();
  const auto prefs = home.data_root() / "profiles" / "default" / "desktop.toml";
  const DesktopPrefs saved = parse_desktop_prefs(read_text(prefs));
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_EQ(saved.lang, "en");

  // Choosing what is already chosen writes nothing.
  std::filesystem::remove(prefs);
  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  QTest::mouseClick(find<QPushButton>(window.get(), "lang-en"), Qt::LeftButton);
  settle(*window);
  window->frame().wait_for_ordered_work();
  EXPECT_FALSE(std::filesystem::exists(prefs));
}

// Where desktop.toml cannot be written, a choice still applies and the
// settings page says it will be lost at restart; a later save that works
// takes the notice away.
TEST_F(DesktopMainWindow, AChoiceThatCannotBeSavedSaysSoOnTheSettingsPage) {
  auto window = open();
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle(*window);
  // A folder in the file's place: no rename can replace it, not even root's.
  const auto prefs = home.data_root() / "profiles" / "default" / "desktop.toml";
  std::filesystem::create_directories(prefs / "held");
  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  window->frame().wait_for_ordered_work();
  settle(*window);
  EXPECT_EQ(window->frame().state().settings.theme, "dark") << "the choice applies";
  auto* notice = find<QLabel>(window.get(), "settings-prefs-unsaved");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().startsWith(QStringLiteral("设置已生效，但未能保存，重启后会恢复原样："))) << notice->text().toStdString();

  std::filesystem::remove_all(prefs);
  QTest::mouseClick(find<QPushButton>(window.get(), "th-light"), Qt::LeftButton);
  window->frame().wait_for_ordered_work();
  settle(*window);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(parse_desktop_prefs(read_text(prefs)).theme, "light");
}

// The text colour of every label that shows, page by page.
std::map<QLabel*, QColor> label_colours_of_every_page(MainWindow& window) {
  std::map<QLabel*, QColor> colours;
  show_every_page(window, [&](PageKind, QWidget* shown) {
    for (QLabel* label : shown->findChildren<QLabel*>())
      if (label->isVisible()) colours[label] = label->palette().color(QPalette::WindowText);
  });
  return colours;
}

// A theme switch re-polishes only what shows: the pages built earlier and a
// menu opened before, all hidden at the switch, show the new theme.
TEST_F(DesktopMainWindow, PagesAndAMenuHiddenAtAThemeSwitchShowTheNewTheme) {
  auto window = open();
  QMenu menu(window.get());
  menu.addAction(QStringLiteral("Open"));
  const auto menu_fill = [&menu] {
    menu.popup(QPoint(100, 100));
    QCoreApplication::processEvents();
    const QColor fill = menu.grab().toImage().pixelColor(menu.width() / 2, 2);
    menu.hide();
    return fill;
  };
  const QColor light_menu = menu_fill();
  const auto light = label_colours_of_every_page(*window);
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle(*window);
  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  settle(*window);

  EXPECT_EQ(light_menu.rgb(), to_qcolor(role::card_bg.light).rgb());
  EXPECT_EQ(menu_fill().rgb(), to_qcolor(role::card_bg.dark).rgb());
  const auto dark = label_colours_of_every_page(*window);
  int inked = 0;
  for (const auto& [label, before] : light) {
    if (before != to_qcolor(role::ink.light) || !dark.contains(label)) continue;
    ++inked;
    EXPECT_EQ(dark.at(label), to_qcolor(role::ink.dark)) << label->objectName().toStdString();
  }
  ASSERT_GT(inked, 0) << "the pages show labels in the ink colour";
  // And back: nothing keeps the dark theme either.
  QTest::mouseClick(find<QPushButton>(window.get(), "th-light"), Qt::LeftButton);
  settle(*window);
  EXPECT_EQ(menu_fill().rgb(), light_menu.rgb());
  for (const auto& [label, after] : label_colours_of_every_page(*window)) {
    if (!light.contains(label)) continue;
    EXPECT_EQ(after, light.at(label)) << label->objectName().toStdString();
  }
}

// Inputs built in one language show their placeholders in the one chosen
// later.
TEST_F(DesktopMainWindow, InputPlaceholdersFollowALanguageSwitch) {
  auto window = open();
  struct Input {
    CapabilityTab tab;
    const char* id;
    const char* key;
  };
  const Input inputs[] = {{CapabilityTab::Translate, "translate-input", "app.placeholder.translate"},
                          {CapabilityTab::Chat, "chat-input", "app.placeholder.chat"},
                          {CapabilityTab::Search, "kb-search-input", "app.placeholder.search"}};
  const auto placeholder_on = [&](const Input& input) {
    window->frame().update([&](Frame& f) { choose_capability_page(f, input.tab); });
    settle(*window);
    auto* edit = find<QPlainTextEdit>(window.get(), input.id);
    return edit ? edit->placeholderText() : QStringLiteral("no input");
  };
  for (const Input& input : inputs) EXPECT_EQ(placeholder_on(input), tr_key(input.key)) << input.id;
  const QString chinese = tr_key(inputs[0].key);
  window->frame().update([](Frame& f) { apply_language_choice(f, "en"); });
  settle(*window);
  ASSERT_NE(tr_key(inputs[0].key), chinese);
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.id);
    EXPECT_EQ(placeholder_on(input), tr_key(input.key));
  }
  window->frame().wait_for_ordered_work();
}

// The content area scrolls the page that does not fit, and only that one:
// a tall page seen before leaves a short page unscrolled.
TEST_F(DesktopMainWindow, TheContentAreaScrollsOnlyAPageTallerThanItself) {
  auto window = open();
  window->resize(kMainWindowMinimumSize);
  auto* content = window->findChild<QScrollArea*>(QStringLiteral("content"));
  ASSERT_NE(content, nullptr);
  const auto show = [&](PageKind kind) {
    window->frame().update([kind](Frame& f) { refresh_page_data(f, DesktopPage::of(kind)); });
    settle(*window);
    QCoreApplication::processEvents();
    return content->verticalScrollBar()->maximum();
  };
  EXPECT_GT(show(PageKind::Capabilities), 0) << "the overview is taller than the smallest window";
  EXPECT_EQ(show(PageKind::Finetune), 0);
  EXPECT_GT(show(PageKind::Capabilities), 0);
  EXPECT_EQ(content->horizontalScrollBar()->maximum(), 0) << "never sideways";
  EXPECT_GT(show(PageKind::Engine), 0) << "the engine page's cards reach below the smallest window";
  EXPECT_EQ(content->horizontalScrollBar()->maximum(), 0) << "its hero row wraps instead";
}

// Settings wraps its hints: its height for the width must not stay with the
// stack once a short page shows, or that page scrolls into empty space. A
// page opens at its top whatever depth the last one was read to.
TEST_F(DesktopMainWindow, APageOpensAtItsTopAndAShortOneDoesNotScrollAfterAWrappingTallOne) {
  auto window = open();
  window->resize(kMainWindowSize);
  auto* content = window->findChild<QScrollArea*>(QStringLiteral("content"));
  ASSERT_NE(content, nullptr);
  QScrollBar* bar = content->verticalScrollBar();
  const auto show = [&](PageKind kind) {
    window->frame().update([kind](Frame& f) { refresh_page_data(f, DesktopPage::of(kind)); });
    settle(*window);
    QCoreApplication::processEvents();
  };
  show(PageKind::Settings);
  ASSERT_GT(bar->maximum(), 0) << "the settings page is taller than the window";
  bar->setValue(bar->maximum());
  show(PageKind::Integrations);
  EXPECT_EQ(bar->maximum(), 0) << "the connect page fits the window";
  EXPECT_EQ(bar->value(), 0);
  show(PageKind::Settings);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0) << "back on settings, from its top";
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

// A registered tray state is the sign of a tray: the window hides while
// one lives and quits again once it is gone; the tray is registered once.
TEST_F(DesktopMainWindow, ARegisteredTrayStateMakesCloseHide) {
  auto window = open();
  EXPECT_FALSE(tray_handles_ready());
  {
    const TrayRegistration tray{TrayState{}};
    ASSERT_TRUE(tray.registered());
    EXPECT_TRUE(tray_handles_ready()) << "the window registered the desktop handle";
    {
      const TrayRegistration second{TrayState{}};
      EXPECT_FALSE(second.registered());
    }
    EXPECT_NE(tray_state(), nullptr) << "a refused second registration leaves the first";
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quits, 0);
  }
  EXPECT_EQ(tray_state(), nullptr);
  window->show();
  EXPECT_FALSE(window->close());
  EXPECT_EQ(quits, 1) << "without a tray, close quits";
}

TEST_F(DesktopMainWindow, AccountFooterFollowsTheState) {
  // The footer follows the state: a signed-in account shows its summary.
  auto window = open();
  window->frame().update([](Frame& f) {
    f.state().logged_in = true;
    f.state().account = AccountInfo{"ab@x.io", "pro_plus", 12.5};
    f.rerender();
  });
  settle(*window);
  EXPECT_EQ(find<QLabel>(window.get(), "account-avatar")->text(), QStringLiteral("A"));
  EXPECT_EQ(find<QLabel>(window.get(), "account-summary")->text(),
            QStringLiteral("Pro+ · 本月剩 12.50 小时"));
}

// Every page root carries its own id, and so does its header.
TEST_F(DesktopMainWindow, EveryPageHasItsOwnId) {
  auto window = open();
  std::set<QString> ids;
  for (const PageRegistration& page : registered_pages()) {
    window->frame().update([&page](Frame& f) {
      refresh_page_data(f, page.kind == PageKind::Capability ? DesktopPage::capability(CapabilityTab::Ocr)
                                                             : DesktopPage::of(page.kind));
    });
    settle(*window);
    const QString id = window->root_view()->current_page()->objectName();
    EXPECT_EQ(id, to_qstring(page.id));
    EXPECT_TRUE(id.startsWith(QStringLiteral("page-")));
    EXPECT_TRUE(ids.insert(id).second) << id.toStdString() << " is used twice";
  }
  EXPECT_EQ(ids.size(), 8u) << "every kind of page is registered";
  EXPECT_EQ(window->findChildren<QWidget*>(QStringLiteral("page-header")).size(), 0);
}

// A render pass with nothing changed touches no widget: the rows keep
// their icons (no new rasterising), segments are not rebuilt and no widget
// is re-polished.
TEST_F(DesktopMainWindow, ARenderPassWithoutChangesTouchesNoWidget) {
  auto window = open();
  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle(*window);
  auto* segment = find<QPushButton>(window.get(), "th-light");
  auto* row = find<QPushButton>(window.get(), "nav.settings");
  ASSERT_TRUE(segment && row);
  const qint64 row_icon = row->icon().cacheKey();
  const QString sheet_before = segment->styleSheet();
  window->render_now();
  window->render_now();
  EXPECT_EQ(find<QPushButton>(window.get(), "th-light"), segment) << "the segment was not rebuilt";
  EXPECT_EQ(segment->styleSheet(), sheet_before);
  EXPECT_EQ(row->icon().cacheKey(), row_icon);
  EXPECT_EQ(window->findChildren<SegmentedControl*>().size(), 4)
      << "custom widgets are found by their own type";
}

// The sidebar shows where keyboard focus is: Tab lands on a row, whose
// border turns accent; Space opens its page.
TEST_F(DesktopMainWindow, KeyboardFocusIsVisibleInTheSidebar) {
  auto window = open();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* models = find<QPushButton>(window.get(), "nav.models");
  const QColor at_rest = models->grab().toImage().pixelColor(1, models->height() / 2);
  // Focus handed on while the keyboard is in use (a key went down first).
  QTest::keyClick(window.get(), Qt::Key_Shift);
  models->setFocus(Qt::TabFocusReason);
  settle(*window);
  ASSERT_TRUE(models->hasFocus());
  const QImage focused = models->grab().toImage();
  EXPECT_NE(focused.pixelColor(1, models->height() / 2), at_rest);
  EXPECT_EQ(focused.pixelColor(1, models->height() / 2).rgb(), to_qcolor(role::accent.pick()).rgb());
  QTest::keyClick(models, Qt::Key_Space);
  settle(*window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Models));

  auto* footer = find(window.get(), "account-footer");
  EXPECT_EQ(footer->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  footer->setFocus(Qt::TabFocusReason);
  QTest::keyClick(footer, Qt::Key_Return);
  settle(*window);
  EXPECT_EQ(window->frame().state().page, DesktopPage::of(PageKind::Account));

  // A click hides the focused control and Qt hands focus on as if by Tab:
  // no ring lights up where the user did not go with the keyboard.
  auto* engine = find<QPushButton>(window.get(), "nav.engine");
  const QColor engine_at_rest = engine->grab().toImage().pixelColor(1, engine->height() / 2);
  QTest::mousePress(window->root_view(), Qt::LeftButton, {}, QPoint(2, 2));
  QTest::mouseRelease(window->root_view(), Qt::LeftButton, {}, QPoint(2, 2));
  engine->setFocus(Qt::TabFocusReason);
  settle(*window);
  ASSERT_TRUE(engine->hasFocus());
  EXPECT_EQ(engine->grab().toImage().pixelColor(1, engine->height() / 2), engine_at_rest) << "no ring after a click";
  // The next Tab is the keyboard's again.
  QTest::keyClick(window.get(), Qt::Key_Tab);
  settle(*window);
  QWidget* next = QApplication::focusWidget();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->property("kbfocus").toString(), QStringLiteral("true")) << next->objectName().toStdString();
}

// A program that hangs costs neither the window nor the UI: start-up waits
// a bounded time for the preferences, and a save returns at once.
TEST_F(DesktopMainWindow, AHungProgramKeepsNeitherTheWindowNorASaveWaiting) {
  ardvex::testing::TempDir dir;
  // The first run (the start-up read) hangs for good; later runs are slow.
  const auto hung =
      testing::write_script(dir.path() / "ardvex", fmt::format(R"(
if [ ! -e "{0}" ]; then : > "{0}"; exec sleep 60; fi
exec sleep 3
)",
                                                               (dir.path() / "started").string()));
  QElapsedTimer clock;
  clock.start();
  auto window = run_desktop_app(*qApp, hung);
  EXPECT_TRUE(window->isVisible());
  EXPECT_LT(clock.elapsed(), kStartUpPrefsTimeout.count() + 1500)
      << "the window opened while the program hung";

  QTest::mouseClick(find<QPushButton>(window.get(), "nav.settings"), Qt::LeftButton);
  settle(*window);
  clock.restart();
  QTest::mouseClick(find<QPushButton>(window.get(), "th-dark"), Qt::LeftButton);
  // The save runs `ardvex` for 3 s; the click must come back well before.
  EXPECT_LT(clock.elapsed(), 2500) << "the save runs off the UI thread";
  settle(*window);
  EXPECT_TRUE(selected(find(window.get(), "th-dark")));
}

}  // namespace
}  // namespace ardvex::desktop
