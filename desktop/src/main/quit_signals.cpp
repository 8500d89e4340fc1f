#include "main/quit_signals.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "ardvex/common/interrupt.hpp"

namespace ardvex::desktop {
namespace {

// Takes the application's quit requests (QCoreApplication::quit, the
// session ending) before Qt asks the windows.
class QuitRequestFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
    quit_desktop();
    return true;
  }
};

}  // namespace

void quit_desktop() {
  QCoreApplication::exit(0);
}

void install_quit_handling(QGuiApplication& app) {
  QGuiApplication::setQuitOnLastWindowClosed(false);
  app.installEventFilter(new QuitRequestFilter(&app));
  platform::InterruptWatch& watch = platform::InterruptWatch::install();
  if (watch.wait_fd() < 0) return;
  auto* notifier = new QSocketNotifier(watch.wait_fd(), QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&watch] {
    (void)watch.wait();
    quit_desktop();
  });
}

}  // namespace ardvex::desktop
