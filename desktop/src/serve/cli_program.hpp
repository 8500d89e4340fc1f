// How the desktop runs the command-line program `ardvex`: found beside the
// desktop's own executable, started without a shell, with the parent-pid
// variable removed for short runs so that they never tie their life to ours.
// Runs block their caller, so they belong on a background thread; each run
// has a time-out after which the child is killed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/common/result.hpp"
#include "serve/cli_time_limits.hpp"

namespace ardvex::desktop {

enum class CliErrc {
  CannotStart,  // the program is missing or cannot be run
  TimedOut,     // killed after the time-out
  Failed,       // ended with another status than 0
  Cancelled,    // ended because the desktop is shutting down
};

using CliResult = Result<std::string, CliErrc>;

// `ardvex` in the folder of the running executable, never one found on
// PATH or in the working folder; an empty path (which no run can start)
// when it is missing or is the desktop itself.
std::filesystem::path find_cli_program();

// Runs the program with `args` and waits at most `timeout`; its standard
// output when it exits with status 0, an error naming why otherwise.
CliResult run_cli_capture_json(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout = cli_time_limit(CliRunKind::Query));

// What the user reads about a failed run of `program`, in the UI language:
// the program missing, not starting, not answering in time or failing.
std::string cli_capture_failure_text(const std::filesystem::path& program, CliErrc kind);

}  // namespace ardvex::desktop
