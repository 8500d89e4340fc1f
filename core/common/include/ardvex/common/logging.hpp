// Process-wide structured logging: one filter (from ARDVEX_LOG, else
// "ardvex=info,warn") over two outputs, text lines on stderr and a daily
// file per role in `logs/` of the data root ("<role>.log.YYYY-MM-DD", UTC),
// optionally JSON lines (ARDVEX_LOG_JSON "1"/"true", file only). Events are
// written synchronously on the emitting thread, one append per line; files
// are never pruned. Also the log export into one zip archive.
// spdlog calls made through logger(target) or the default spdlog logger pass
// through the same filter and outputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace spdlog {
class logger;
}

namespace ardvex::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string name;
  std::string value;
};

inline constexpr const char* kFilterEnv = "ARDVEX_LOG";
inline constexpr const char* kJsonEnv = "ARDVEX_LOG_JSON";
inline constexpr std::string_view kDefaultFilter = "ardvex=info,warn";

// Directives "level" or "target=level", comma-separated. A target matches
// itself and its "::" children; the longest matching target decides, then
// the bare level; with neither only errors pass.
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view text);
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level that passes for `target`, nothing when it is off.
  std::optional<Level> max_level(std::string_view target) const;

 private:
  struct Directive {
    std::string target;          // empty: applies to every target
    std::optional<Level> level;  // nothing: off
  };
  std::vector<Directive> directives_;
};

// "serve" for the server and its children, else "cli", from the first
// command-line argument only.
std::string_view cli_log_role(std::optional<std::string_view> first_arg);

// Installs logging once per process; later calls are ignored. Never fails:
// without a usable logs folder it logs to the console only.
void init_logging(std::string_view role);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}

// An spdlog logger whose name is the target, sharing the process's outputs.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

struct SpanInfo {
  std::string name;
  std::vector<Field> fields;
};

// A named stretch of work on the current thread: events emitted while it
// lives carry it (and its enclosing spans). Spans nest and must end in
// reverse order of their start, which scoping gives.
class Span {
 public:
  explicit Span(std::string name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// The current thread's spans, outermost first.
const std::vector<SpanInfo>& current_spans();

// Line formats of the two outputs (no line end).
std::string format_text_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                             std::string_view message, const std::vector<Field>& fields, bool color,
                             const std::vector<SpanInfo>& spans = {});
std::string format_json_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                             std::string_view message, const std::vector<Field>& fields,
                             const std::vector<SpanInfo>& spans = {});

std::filesystem::path resolve_logs_dir();
// "<role>.log.YYYY-MM-DD" for the UTC day of `when`.
std::string log_file_name(std::string_view role, std::chrono::system_clock::time_point when);
// ~/Desktop (when it is a folder) or ~, joined with "ardvex-logs-<ms>.zip".
std::filesystem::path default_logs_archive_path(uint64_t unix_ms);

enum class LogExportErrc { Io, Zip };

// A log file left out of the archive because it could not be read.
struct UnreadableLogFile {
  std::string name;
  std::string reason;
  bool operator==(const UnreadableLogFile&) const = default;
};

struct LogExportSummary {
  uint64_t entries = 0;  // env.txt included
  std::vector<UnreadableLogFile> unreadable;
};

// Writes env.txt and every regular file of the logs folder into a zip at
// `target` (via "<target>.zip.tmp" and a rename). Each file is opened only
// while its entry is written, so any number of files fit under the
// open-file limit; a file that cannot be opened or read is left out and
// named in the summary.
Result<LogExportSummary, LogExportErrc> export_logs(const std::filesystem::path& target,
                                                    std::string_view env_text);

}  // namespace ardvex::log
