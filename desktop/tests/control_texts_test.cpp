// Texts as the user reads them on controls: "&" on a button, menu item or
// action shows as itself and binds no Alt key; the settings page's labels
// say what they choose.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <functional>

#include "app/page_registry.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "main/main_window.hpp"
#include "main/tray.hpp"
#include "main/tray_handles.hpp"
#include "support.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

// What Qt draws for a control's text: "&&" is one "&", a lone "&" marks
// the next character as the shortcut and is not drawn.
QString drawn(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

class DesktopControlTexts : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_language("en"); }
  void TearDown() override { set_ui_language("zh"); }

 public:

  // The window in a registered screenshot's state.
  std::unique_ptr<MainWindow> window_in(const std::string& shot_name, std::function<void(Frame&)> more = nullptr) {
    auto window = std::make_unique<MainWindow>(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
    window->show();
    for (const ScreenshotShot& shot : registered_shots()) {
      if (shot.name != shot_name) continue;
      window->frame().update([&](Frame& f) {
        f.state().page = shot.page;
        if (shot.state) shot.state(f);
        if (more) more(f);
        f.rerender();
      });
    }
    QCoreApplication::processEvents();
    window->frame().flush();
    QCoreApplication::processEvents();
    return window;
  }

  ardvex::testing::TempHome home_;
};

TEST_F(DesktopControlTexts, AmpersandsShowAsWrittenOnButtonsAndMenus) {
  struct Case {
    std::string_view key;
    std::function<QString(DesktopControlTexts&)> shown;  // the control's text as Qt holds it
  };
  const Case cases[] = {
      {"tray.account",
       [](DesktopControlTexts&) {
         QMenu menu;
         TrayState state;
         state.account_item = menu.addAction(QString());
         refresh_tray_menu(state, Desktop(DesktopPrefs{}, 11520));
         return state.account_item->text();
       }},
      {"models.import.move_go",
       [](DesktopControlTexts& t) {
         auto window = t.window_in("models-import", [](Frame& f) {
           ImportState& imports = f.state().imports;
           if (!imports.import_candidates.empty()) imports.import_selection = {imports.import_candidates[0].gguf_path};
           imports.import_move_confirm = true;
         });
         auto* button = window->findChild<QAbstractButton*>(QStringLiteral("import-move-go"));
         return button ? button->text() : QString();
       }},
      {"finetune.confirm_submit",
       [](DesktopControlTexts& t) {
         auto window = t.window_in("finetune-job");
         auto* button = window->findChild<QAbstractButton*>(QStringLiteral("ft-confirm"));
         return button ? button->text() : QString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    ASSERT_TRUE(tr_key(c.key).contains(QLatin1Char('&'))) << "the case needs a text with \"&\"";
    const QString text = c.shown(*this);
    EXPECT_EQ(drawn(text), tr_key(c.key));
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << "no Alt shortcut from " << text.toStdString();
  }
}

// The last clause of `key`'s text, without its full stop, in lower case.
QString last_clause(std::string_view key) {
  QString text = tr_key(key).trimmed();
  while (text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x3002))) text.chop(1);
  const qsizetype cut = std::max(text.lastIndexOf(QStringLiteral(". ")), text.lastIndexOf(QChar(0x3002)));
  return (cut < 0 ? text : text.mid(cut + 1)).trimmed().toLower();
}

TEST_F(DesktopControlTexts, DownloadSourcesNameTheSourceTriedFirstAndTheFolderWarningNamesThePause) {
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    set_ui_language(lang);
    auto window = window_in("settings");
    struct Source {
      const char* segment;
      std::string_view name_key;
    };
    for (const Source s : {Source{"modelscope,huggingface", "settings.dl_source.cn_name"},
                           Source{"huggingface,modelscope", "settings.dl_source.intl_name"}}) {
      auto* segment = window->findChild<QAbstractButton*>(QString::fromLatin1(s.segment));
      ASSERT_NE(segment, nullptr) << s.segment;
      EXPECT_TRUE(drawn(segment->text()).startsWith(tr_key(s.name_key))) << segment->text().toStdString();
    }
    // Choosing a folder moves the models, and the engine pauses meanwhile,
    // as the move's own confirmation says.
    const QString pause = last_clause("settings.models_dir.migrate_confirm");
    EXPECT_EQ(pause, last_clause("settings.models_dir.migrate_confirm_default"));
    EXPECT_TRUE(tr_key("settings.models_dir.warn").toLower().contains(pause)) << pause.toStdString();
    auto* gear = window->findChild<QAbstractButton*>(QStringLiteral("md-gear"));
    ASSERT_NE(gear, nullptr);
    QTest::mouseClick(gear, Qt::LeftButton);
    window->frame().flush();
    QCoreApplication::processEvents();
    bool warning_shown = false;
    for (const QLabel* label : window->findChildren<QLabel*>())
      warning_shown |= label->isVisibleTo(window.get()) && label->text() == tr_key("settings.models_dir.warn");
    EXPECT_TRUE(warning_shown);
  }
}

}  // namespace
}  // namespace ardvex::desktop
