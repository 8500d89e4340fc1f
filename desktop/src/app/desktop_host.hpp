// What handlers may ask of the world outside the state: the program they
// drive, the window, the clipboard, the clock and timers, file dialogs,
// opening links and revealing files. Tests replace any of these; the
// defaults (desktop_host.cpp) use the real platform.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace ardvex::desktop {

// A file or folder the user is asked for (the dialog-request form).
struct DialogRequest {
  enum class Kind {
    OpenFiles,   // files only, several at once
    OpenFolder,  // folders only, one
    OpenFile,    // files only, one
    SaveFile,    // save dialog in `folder` with `suggested_name`
  };
  Kind kind = Kind::OpenFile;
  QString title;
  std::filesystem::path folder;
  QString suggested_name;
  QString filter;  // "Audio (*.wav *.mp3)"; empty for all files
  // SaveFile: added to a typed name without one before the dialog checks
  // for an existing file, so its overwrite question covers the real name.
  QString default_suffix;
  // A modeless dialog leaves the window usable while it is open.
  bool modal = true;
};

// The chosen paths; empty when the user cancelled.
using DialogChoice = std::vector<std::filesystem::path>;

// The defaults do nothing (a dialog answers "cancelled"), except the clock
// and timers, which are real; the window installs platform_desktop_host().
struct DesktopHost {
  std::filesystem::path cli_program;
  std::function<void(const QString&)> set_window_title = [](const QString&) {};
  std::function<void()> apply_theme = [] {};
  // Brings Qt's own dialogs to the UI language just chosen.
  std::function<void()> apply_language = [] {};

  std::function<void(const QString&)> set_clipboard_text = [](const QString&) {};
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Calls `fire` once after `delay` on the UI thread.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> start_timer =
      [](std::chrono::milliseconds delay, std::function<void()> fire) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
      };
  // Shows the dialog (never inside an update) and hands the choice to `done`.
  std::function<void(const DialogRequest&, std::function<void(DialogChoice)> done)> open_dialog =
      [](const DialogRequest&, std::function<void(DialogChoice)> done) { done({}); };
  std::function<void(const std::string& url)> open_url = [](const std::string&) {};
  std::function<void(const std::filesystem::path&)> reveal = [](const std::filesystem::path&) {};
  // Opens a local file with its default application.
  std::function<void(const std::filesystem::path&)> open_file = [](const std::filesystem::path&) {};
  std::function<std::filesystem::path()> downloads_dir = [] { return std::filesystem::path(); };
  // The running executable, whose folder an update replaces; empty: no
  // update can be installed.
  std::filesystem::path desktop_program;
  // Ends the program at once once the new version runs.
  std::function<void()> end_process = [] {};
};

// The dialog a request opens (not yet shown), as the platform host shows it.
QFileDialog* make_file_dialog(const DialogRequest& request, QWidget* parent);

// A host whose every member uses the real platform; `cli_program` as given.
DesktopHost platform_desktop_host(std::filesystem::path cli_program);

}  // namespace ardvex::desktop
