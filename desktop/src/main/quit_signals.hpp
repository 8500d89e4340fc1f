// Every way of quitting ends the desktop the same way: Ctrl+Q, the tray's
// Quit, Ctrl+C, SIGTERM and the platform's own quit request (the session
// ending). The event loop stops, the window and its update frame go (every
// child it runs ended and reaped, the fine-tuning clean-up done), and main
// returns. Qt's own quit first asks every window to close and gives up when
// one refuses, which the window that hides to the tray and the tray's icon
// window do, so the loop is ended directly instead.
#pragma once

class QGuiApplication;

namespace ardvex::desktop {

void quit_desktop();

// Ctrl+C, SIGTERM and the application's quit requests call quit_desktop;
// the last window closing quits nothing by itself (the main window decides
// on close, by whether a tray exists).
void install_quit_handling(QGuiApplication& app);

}  // namespace ardvex::desktop
