#include "serve/cli_program.hpp"

#include "ardvex/common/child_process.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

std::string fmt_timeout(const std::filesystem::path& program, std::chrono::milliseconds timeout) {
  return program.string() + " gave no answer within " + std::to_string(timeout.count()) + " ms";
}

}  // namespace

std::filesystem::path find_cli_program() {
  return cli_program_path();
}

CliResult run_cli_capture_json(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.stdout_mode = platform::StdStream::Pipe;
  // Read and dropped: the reply is the output alone.
  options.stderr_mode = platform::StdStream::Pipe;
  auto run = run_child_collect(options, timeout);
  if (!run) {
    if (run.error() == std::errc::timed_out) return fail(CliErrc::TimedOut, fmt_timeout(program, timeout));
    if (run.error() == std::errc::operation_canceled)
      return fail(CliErrc::Cancelled, "the desktop is shutting down");
    return fail(CliErrc::CannotStart, program.string() + ": " + run.error().message());
  }
  if (run->status != 0)
    return fail(CliErrc::Failed, program.string() + " exited with status " + std::to_string(run->status));
  return std::move(run->out);
}

std::string cli_capture_failure_text(const std::filesystem::path& program, CliErrc kind) {
  switch (kind) {
    case CliErrc::CannotStart: {
      std::error_code ec;
      const bool missing = program.empty() || !std::filesystem::exists(program, ec);
      return cli_start_failure_text(program,
                                    std::make_error_code(missing ? std::errc::no_such_file_or_directory
                                                                 : std::errc::permission_denied));
    }
    case CliErrc::TimedOut:
      return std::string(translate_ui_key("serve.err.cli_timeout"));
    case CliErrc::Failed:
    case CliErrc::Cancelled:
      break;
  }
  return std::string(translate_ui_key("serve.err.cli_failed"));
}

}  // namespace ardvex::desktop
