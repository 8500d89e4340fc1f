#include "main/quit_signals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "ardvex/common/interrupt.hpp"

namespace ardvex::desktop {

void quit_on_terminate_signals(QCoreApplication& app) {
  platform::InterruptWatch& watch = platform::InterruptWatch::install();
  if (watch.wait_fd() < 0) return;
  auto* notifier = new QSocketNotifier(watch.wait_fd(), QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&watch] {
    (void)watch.wait();
    QCoreApplication::quit();
  });
}

}  // namespace ardvex::desktop
