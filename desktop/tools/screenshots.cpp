// Renders the main window offscreen into PNG files, one per theme,
// language and page: what a person sees, for review without a display.
//   lumeri_desktop_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <filesystem>

#include "app/navigation.hpp"
#include "main/main_window.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"

using namespace ardvex::desktop;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  struct Shot {
    const char* name;
    DesktopPage page;
    bool signed_in;
  };
  const Shot shots[] = {
      {"engine", DesktopPage::of(PageKind::Engine), false},
      {"settings", DesktopPage::of(PageKind::Settings), true},
      {"capability-translate", DesktopPage::capability(CapabilityTab::Translate), true},
  };
  int written = 0;
  for (const char* theme : {"light", "dark"}) {
    for (const char* lang : {"zh", "en"}) {
      DesktopPrefs prefs;
      prefs.theme = theme;
      prefs.lang = lang;
      UI_THEME_LIGHT = prefs.theme == "light";
      set_ui_language(prefs.lang);
      apply_app_theme(app);
      // No command-line program: nothing is read or saved.
      MainWindow window(Desktop(prefs), "/nonexistent/ardvex");
      window.show();
      for (const Shot& shot : shots) {
        window.frame().update([&shot](Frame& f) {
          f.state().page = shot.page;
          if (shot.signed_in) {
            f.state().logged_in = true;
            f.state().account = AccountInfo{"lin.wei@example.com", "pro_plus", 12.5};
          } else {
            f.state().logged_in = false;
            f.state().account.reset();
          }
          f.rerender();
        });
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const QString file =
            out.filePath(QStringLiteral("%1-%2-%3.png")
                             .arg(QLatin1String(theme), QLatin1String(lang), QLatin1String(shot.name)));
        if (!window.grab().save(file)) {
          std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
          return 1;
        }
        ++written;
      }
    }
  }
  std::printf("%d screenshots in %s\n", written, qPrintable(out.absolutePath()));
  return 0;
}
