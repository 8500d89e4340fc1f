#include "app/desktop_host.hpp"

#include "common/platform_helpers.hpp"
#include "ui/file_list_texts.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <memory>

#include "ardvex/common/browser.hpp"
#include "ardvex/common/child_process.hpp"

namespace ardvex::desktop {

namespace {

std::filesystem::path to_path(const QString& s) {
  return std::filesystem::path(s.toStdString());
}

QString to_qpath(const std::filesystem::path& p) {
  return QString::fromStdString(p.string());
}

// Several files, without blocking the window: the choice arrives when the
// dialog closes.
void open_modeless_files_dialog(const DialogRequest& request, std::function<void(DialogChoice)> done) {
  QFileDialog* dialog = make_file_dialog(request, nullptr);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, answered](const QStringList& files) {
    *answered = true;
    DialogChoice choice;
    for (const QString& f : files) choice.push_back(std::filesystem::path(QFile::encodeName(f).toStdString()));
    done(std::move(choice));
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
    if (!*answered) done({});
  });
  dialog->show();
}

// Modal dialogs run their own event loop, so they are opened from a queued
// call: never while an update holds the state.
void open_platform_dialog(const DialogRequest& request, std::function<void(DialogChoice)> done) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [request, done = std::move(done)] {
        if (!request.modal && request.kind == DialogRequest::Kind::OpenFiles) {
          open_modeless_files_dialog(request, done);
          return;
        }
        DialogChoice choice;
        const std::unique_ptr<QFileDialog> dialog(make_file_dialog(request, QApplication::activeWindow()));
        if (dialog->exec() == QDialog::Accepted) {
          const QStringList files = dialog->selectedFiles();
          const qsizetype wanted = request.kind == DialogRequest::Kind::OpenFiles ? files.size() : 1;
          for (qsizetype i = 0; i < files.size() && i < wanted; ++i)
            if (!files[i].isEmpty()) choice.push_back(to_path(files[i]));
        }
        done(std::move(choice));
      },
      Qt::QueuedConnection);
}

}  // namespace

QFileDialog* make_file_dialog(const DialogRequest& request, QWidget* parent) {
  const QString folder = to_qpath(request.folder);
  const QString start = request.kind == DialogRequest::Kind::SaveFile && !request.suggested_name.isEmpty()
                            ? folder + QLatin1Char('/') + request.suggested_name
                            : folder;
  auto* dialog = new QFileDialog(parent, request.title, start, request.filter);
  // Types and dates in the UI's language, as the dialog's own words are.
  dialog->setProxyModel(new FileListTexts(dialog));
  switch (request.kind) {
    case DialogRequest::Kind::OpenFiles:
      dialog->setFileMode(QFileDialog::ExistingFiles);
      break;
    case DialogRequest::Kind::OpenFolder:
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
    case DialogRequest::Kind::OpenFile:
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case DialogRequest::Kind::SaveFile:
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->setDefaultSuffix(request.default_suffix);
      break;
  }
  return dialog;
}

DesktopHost platform_desktop_host(std::filesystem::path cli_program) {
  DesktopHost host;
  host.cli_program = std::move(cli_program);
  host.set_clipboard_text = [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  host.now = [] { return std::chrono::system_clock::now(); };
  host.start_timer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
  };
  host.open_dialog = open_platform_dialog;
  host.open_url = [](const std::string& url) { platform::open_in_browser(url); };
  host.reveal = [](const std::filesystem::path& path) {
    const auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(to_qpath(folder)));
  };
  host.open_file = [](const std::filesystem::path& path) { platform::open_local_path(path); };
  // Without a Downloads folder, files the user asked for go to the home
  // folder, where they are found.
  host.downloads_dir = [] {
    if (auto folder = downloads_dir()) return *folder;
    return to_path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
  };
  if (auto program = platform::current_executable()) host.desktop_program = *program;
  // Nothing is closed or saved first: the new version is already running.
  host.end_process = [] { std::_Exit(0); };
  return host;
}

}  // namespace ardvex::desktop
