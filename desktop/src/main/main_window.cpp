#include "main/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScreen>

#include "app/finetune_ops/finetune_steps.hpp"
#include "main/quit_signals.hpp"
#include "main/tray_handles.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/qt_translations.hpp"
#include "ui/ui_text.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {

namespace {
QPointer<UpdateFrame> registered_frame;
}

QPointer<UpdateFrame> desktop_ref() {
  return registered_frame;
}

MainWindow::MainWindow(Desktop state, std::filesystem::path cli_program, MainWindowHooks hooks)
    : hooks_(std::move(hooks)) {
  if (!hooks_.quit) hooks_.quit = quit_desktop;
  if (!hooks_.tray_present) hooks_.tray_present = [] { return tray_state() != nullptr; };
  setObjectName(QStringLiteral("main-window"));
  setWindowTitle(tr_key("brand.name"));
  setMinimumSize(kMainWindowMinimumSize);
  // The window holds the focus until the user presses Tab: activation
  // would otherwise focus the first navigation row and show its border.
  setFocusPolicy(Qt::ClickFocus);
  setFocus();
  resize(kMainWindowSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect bounds(QPoint(), kMainWindowSize);
    bounds.moveCenter(screen->availableGeometry().center());
    move(bounds.topLeft());
  }

  DesktopHost host = platform_desktop_host(std::move(cli_program));
  host.set_window_title = [this](const QString& title) { setWindowTitle(title); };
  host.apply_theme = [] {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_app_theme(*app);
  };
  host.apply_language = [] {
    if (QCoreApplication* app = QCoreApplication::instance())
      install_qt_translations(*app, UI_LANG_ENGLISH.load(std::memory_order_relaxed) ? "en" : "zh");
  };
  frame_ = new UpdateFrame(std::move(state), std::move(host), this);
  root_ = new RootView(*frame_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root_);
  connect(frame_, &UpdateFrame::render_due, this, &MainWindow::render_now);

  auto* quit = new QAction(this);
  quit->setObjectName(QStringLiteral("lumeri::Quit"));
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
  connect(quit, &QAction::triggered, this, &MainWindow::quit);
  addAction(quit);
  // QKeySequence::Quit is empty on some desktops; Ctrl+Q always works.
  if (quit->shortcut() != QKeySequence(Qt::CTRL | Qt::Key_Q))
    quit->setShortcuts({QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)});

  registered_frame = frame_;
  render_now();
}

MainWindow::~MainWindow() {
  if (registered_frame == frame_) registered_frame = nullptr;
  // Program end: the merged copy of the user's training data and the tuned
  // model's download go with the window.
  frame_->update([](Frame& f) { release_finetune_state(f.state().finetune); });
}

void MainWindow::render_now() {
  root_->render(frame_->state());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (QCoreApplication::closingDown()) {
    event->accept();
    return;
  }
  event->ignore();
  if (hooks_.tray_present())
    hide();
  else
    hooks_.quit();
}

}  // namespace ardvex::desktop
