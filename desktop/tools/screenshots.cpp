// Renders the main window offscreen into PNG files: every registered shot
// (page and state, see views/page_registry.hpp) in light and dark, Chinese
// and English, as "<theme>-<lang>-<shot>.png". What a person sees, for
// review without a display.
//   lumeri_desktop_screenshots <output folder> [shot filter]
// The filter keeps the shots whose name contains it ("settings").
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QStyle>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/navigation.hpp"
#include "app/page_registry.hpp"
#include "main/main_window.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_translations.hpp"
#include "ui/ui_text.hpp"

using namespace ardvex::desktop;

namespace {

void settle(MainWindow& window) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  window.frame().flush();
  QCoreApplication::processEvents();
}

// The offscreen platform has no pointer: hover is what the style sees.
void pose_hover(QWidget* target) {
  target->setAttribute(Qt::WA_UnderMouse, true);
  const QPointF centre = QPointF(target->rect().center());
  QEnterEvent enter(centre, target->mapTo(target->window(), centre), target->mapToGlobal(centre));
  QCoreApplication::sendEvent(target, &enter);
  // Buttons track whether the pointer is over their hit area.
  QHoverEvent move(QEvent::HoverMove, centre, target->mapToGlobal(centre), centre);
  QCoreApplication::sendEvent(target, &move);
  target->style()->unpolish(target);
  target->style()->polish(target);
  target->update();
}

void pose_leave(QWidget* target) {
  target->setAttribute(Qt::WA_UnderMouse, false);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(target, &leave);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> [shot filter]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const std::string filter = argc == 3 ? argv[2] : "";
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  int written = 0;
  for (const char* theme : {"light", "dark"}) {
    for (const char* lang : {"zh", "en"}) {
      DesktopPrefs prefs;
      prefs.theme = theme;
      prefs.lang = lang;
      UI_THEME_LIGHT = prefs.theme == "light";
      set_ui_language(prefs.lang);
      install_qt_translations(app, prefs.lang);
      apply_app_theme(app);
      for (const ScreenshotShot& shot : registered_shots()) {
        if (!filter.empty() && shot.name.find(filter) == std::string::npos) continue;
        // A window per shot, so no hover or focus of one shot leaks into the next.
        // No command-line program: nothing is read or saved.
        MainWindow window(Desktop(prefs), "/nonexistent/ardvex");
        if (shot.width > 0) window.resize(shot.width, shot.height);
        window.show();
        QApplication::setActiveWindow(&window);
        window.frame().update([&shot](Frame& f) {
          f.state().page = shot.page;
          if (shot.state) shot.state(f);
          f.rerender();
        });
        settle(window);
        QWidget* hovered = nullptr;
        if (!shot.hover_id.empty()) {
          hovered = window.findChild<QWidget*>(QString::fromStdString(shot.hover_id));
          if (!hovered) {
            std::fprintf(stderr, "shot %s: no control %s\n", shot.name.c_str(), shot.hover_id.c_str());
            return 1;
          }
          pose_hover(hovered);
        }
        if (!shot.focus_id.empty()) {
          QWidget* focused = window.findChild<QWidget*>(QString::fromStdString(shot.focus_id));
          if (!focused) {
            std::fprintf(stderr, "shot %s: no control %s\n", shot.name.c_str(), shot.focus_id.c_str());
            return 1;
          }
          focused->setFocus(Qt::TabFocusReason);
        }
        settle(window);
        std::unique_ptr<QWidget> dialog(shot.dialog ? shot.dialog(&window) : nullptr);
        if (dialog) {
          dialog->show();
          settle(window);
        }
        const QString file = out.filePath(
            QStringLiteral("%1-%2-%3.png")
                .arg(QLatin1String(theme), QLatin1String(lang), QString::fromStdString(shot.name)));
        QWidget* subject = dialog ? dialog.get() : shot.subject ? shot.subject(window) : &window;
        if (!subject->grab().save(file)) {
          std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
          return 1;
        }
        if (hovered) pose_leave(hovered);
        ++written;
      }
    }
  }
  std::printf("%d screenshots in %s\n", written, qPrintable(out.absolutePath()));
  return written > 0 ? 0 : 1;
}
