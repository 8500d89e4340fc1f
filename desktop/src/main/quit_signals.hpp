// Ctrl+C and SIGTERM end the desktop the way its Quit does: the event loop
// stops, the window and its update frame go (every child it runs ended and
// reaped), and main returns. Without this the process would die on the
// spot and leave its children running.
#pragma once

class QCoreApplication;

namespace ardvex::desktop {

void quit_on_terminate_signals(QCoreApplication& app);

}  // namespace ardvex::desktop
