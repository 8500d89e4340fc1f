#include "common/crash_hook.hpp"

#include <fmt/format.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "ardvex/common/crash_record.hpp"

namespace ardvex::desktop {

namespace {

QtMessageHandler previous_message_handler = nullptr;
std::terminate_handler previous_terminate = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // Qt records no column.
    log::write_crash_record(kCrashRole, format_crash_entry(context.file ? context.file : "<unknown>",
                                                           static_cast<unsigned>(std::max(context.line, 0)),
                                                           0, text.toStdString()));
  }
  if (previous_message_handler) previous_message_handler(type, context, text);
}

void on_terminate() {
  std::optional<std::string> message;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  // An uncaught exception carries no source location.
  log::write_crash_record(kCrashRole, format_crash_entry("<unknown>", 0, 0, message));
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

std::string format_crash_entry(std::string_view file, unsigned line, unsigned column,
                               const std::optional<std::string>& message) {
  std::string entry = fmt::format("桌面 panic: panicked at {}:{}:{}", file, line, column);
  if (message) entry += ":\n" + *message;
  return entry;
}

void install_fatal_error_hook() {
  previous_message_handler = qInstallMessageHandler(on_qt_message);
  previous_terminate = std::set_terminate(on_terminate);
}

void desktop_panic(std::string_view message, std::source_location where) {
  log::write_crash_record(
      kCrashRole, format_crash_entry(where.file_name(), where.line(), where.column(), std::string(message)));
  std::fprintf(stderr, "lumeri_desktop: fatal: %.*s (%s:%u:%u)\n", static_cast<int>(message.size()),
               message.data(), where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()));
  std::abort();
}

}  // namespace ardvex::desktop
