// The ways the desktop runs `ardvex`: a checked run (its output, or the one
// message a failure printed), a capture run for `--json` queries (the output
// or nothing), a quiet command with every stream on the null device, and the
// engine start that outlives the desktop. The program is only ever the
// `ardvex` installed beside the desktop, never one found on PATH. Runs block
// until the child ends, at most for their time limit (cli_time_limits.hpp),
// after which the child is killed and reaped; callers keep them off the UI
// thread. On the desktop's worker threads a run also ends, its child killed
// and reaped, as soon as the desktop shuts down (common/work_stop.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/result.hpp"
#include "serve/cli_reply.hpp"
#include "serve/cli_time_limits.hpp"
#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

// `ardvex` beside the running executable when it is a regular file (links
// followed) and not the desktop program itself, as built (not canonical).
std::optional<std::filesystem::path> locate_packaged_cli();

// The program every run starts: the located one, else an empty path, so
// that the start fails instead of finding another program.
std::filesystem::path cli_program_path();

// Where `ardvex` is looked for: beside the running executable.
std::filesystem::path expected_cli_location();

// The user text for a run of `program` that could not start with `error`:
// the program missing, with where it was looked for, or that it could not
// start. The system's own message goes to the log, never to the screen.
std::string cli_start_failure_text(const std::filesystem::path& program, std::error_code error);
// The same, kept as its key, worded when shown.
UiNotice cli_start_failure_notice(const std::filesystem::path& program, std::error_code error);
// Why `program` cannot be run, by whether it is there; not logged.
UiNotice cli_cannot_run_notice(const std::filesystem::path& program);

// The user text for output that is not the JSON document asked for; the
// parser's own description goes to the log with `what`, the run it came from.
std::string cli_unexpected_reply_text(std::string_view what, std::string_view parser_text);
UiNotice cli_unexpected_reply_notice(std::string_view what, std::string_view parser_text);

// Everything a finished run gave.
struct CliOutput {
  int status = -1;  // -1 when a signal ended it
  std::string out;
  std::string err;
};

// How long a run may take: the limit of its kind (a query's by default),
// or a time of the caller's (a start-up budget). Past it the child is
// killed and the run fails with `std::errc::timed_out`.
class CliTimeLimit {
 public:
  CliTimeLimit(CliRunKind kind = CliRunKind::Query) : limit_(cli_time_limit(kind)) {}  // NOLINT: a kind reads as its limit
  template <class Rep, class Period>
  CliTimeLimit(std::chrono::duration<Rep, Period> limit)  // NOLINT: so does a time
      : limit_(std::chrono::duration_cast<std::chrono::milliseconds>(limit)) {}
  std::chrono::milliseconds value() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

// Starts `options` (its outputs piped, or on the null device), reads both
// pipes and waits for the child, at most for `limit`. Fails with the start
// error, `std::errc::timed_out` past the limit, or
// `std::errc::operation_canceled` when the thread's work stop came first;
// a child that did not end by itself is killed and reaped either way.
std::expected<CliOutput, std::error_code> run_child_collect(const platform::SpawnOptions& options,
                                                            CliTimeLimit limit);

// Runs `ardvex` with `args` (stdin on the null device, both outputs
// captured, the parent-pid variable removed) and waits for it.
std::expected<CliOutput, std::error_code> run_cli_collect(const std::vector<std::string>& args,
                                                          CliTimeLimit limit = {});

enum class CliRunErrc {
  CannotStart,  // context: the user text for an unreachable engine
  Failed,       // context: the message the program printed
  TimedOut,     // context: the user text for a program that did not answer in time
  Cancelled,    // the desktop is shutting down; nobody reads the context
  NotJson,      // context: what the JSON reader said (for the log)
};

// The user text for a run killed at its time limit, in the UI language.
std::string cli_timed_out_text();
UiNotice cli_timed_out_notice();

// The trimmed standard output of a run that exited with 0; else the user
// message of the failure.
Result<std::string, CliRunErrc> run_cli_checked(const std::vector<std::string>& args, CliTimeLimit limit = {});

// The raw standard output of a run that exited with 0; nothing otherwise.
std::optional<std::string> run_cli_json(const std::vector<std::string>& args, CliTimeLimit limit = {});

// The reply of a `--json` query, or why there is none.
Result<nlohmann::json, CliRunErrc> run_cli_json_query(const std::vector<std::string>& args, CliTimeLimit limit = {});

// The reply of a quiet `--json` query: nothing when the run fails or its
// output is not one JSON document.
std::optional<nlohmann::json> run_cli_json_reply(const std::vector<std::string>& args, CliTimeLimit limit = {});

// The quiet command: `ardvex` with `args`, every stream on the null device,
// the parent-pid variable removed; not started.
platform::SpawnOptions spawn_cli_detached(const std::vector<std::string>& args);

// `ardvex serve --port <port>` started as an orphan in its own session, so
// the engine outlives the desktop. Whether it came up is for a health probe
// to tell; false only when it could not be started at all.
bool start_serve_process(std::uint16_t port);

}  // namespace ardvex::desktop
