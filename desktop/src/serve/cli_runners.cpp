#include "serve/cli_runners.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/work_stop.hpp"
#include "serve/cli_error_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::string_view kCliFileName = "ardvex";
constexpr const char* kParentPidVariable = "ARDVEX_PARENT_PID";

bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea;
  std::error_code eb;
  const auto ca = std::filesystem::canonical(a, ea);
  const auto cb = std::filesystem::canonical(b, eb);
  // Neither resolving counts as the same: nothing tells them apart.
  if (ea && eb) return true;
  if (ea || eb) return false;
  return ca == cb;
}

using Clock = std::chrono::steady_clock;

// The poll time-out until `deadline`.
int poll_millis(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

enum class WaitEnd { Done, PastDeadline, Stopped };

// Reads both pipes (those that are open) to their end without letting
// either fill up, until the deadline or the work stop.
WaitEnd drain(const platform::UniqueFd& out, const platform::UniqueFd& err, CliOutput& into,
              Clock::time_point deadline, int stop_fd) {
  std::array<pollfd, 3> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&into.out, &into.err};
  std::array<char, 8192> buffer{};
  int open = (out.get() >= 0 ? 1 : 0) + (err.get() >= 0 ? 1 : 0);
  while (open > 0) {
    const int ready = ::poll(fds.data(), fds.size(), poll_millis(deadline));
    if (ready == 0) return WaitEnd::PastDeadline;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitEnd::Done;
    }
    if (fds[2].revents != 0) return WaitEnd::Stopped;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return WaitEnd::Done;
}

// The exit status once the child ends (a child that closed its outputs can
// still hang); the reason when the deadline or the work stop came first.
std::expected<int, WaitEnd> wait_for_exit(platform::ChildProcess& child, Clock::time_point deadline, int stop_fd) {
  for (;;) {
    const auto status = child.try_wait();
    if (!status) return child.wait();
    if (*status) return **status;
    if (Clock::now() >= deadline) return std::unexpected(WaitEnd::PastDeadline);
    pollfd stop{stop_fd, POLLIN, 0};
    if (::poll(&stop, 1, 5) > 0) return std::unexpected(WaitEnd::Stopped);
  }
}

// What a failed run said: under `--json` the program puts its message in
// an {"error": …} document on its output, else it ends its error output
// with it.
std::string failed_run_message(const CliOutput& run) {
  if (const auto document = parse_cli_reply(run.out); document && document->is_object()) {
    if (auto message = read_text(*document, "error"); message && !trim_unicode_ws(*message).empty())
      return std::string(trim_unicode_ws(*message));
  }
  return cli_failure_message(run.err);
}

// The raw standard output of a run that exited with 0; else the failure as
// the user reads it.
Result<std::string, CliRunErrc> run_cli_output(const std::vector<std::string>& args, CliTimeLimit limit) {
  auto run = run_cli_collect(args, limit);
  if (!run) {
    if (run.error() == std::errc::timed_out) return fail(CliRunErrc::TimedOut, cli_timed_out_text());
    if (run.error() == std::errc::operation_canceled) return fail(CliRunErrc::Cancelled, std::string());
    return fail(CliRunErrc::CannotStart, cli_start_failure_text(cli_program_path(), run.error()));
  }
  if (run->status != 0) return fail(CliRunErrc::Failed, failed_run_message(*run));
  return std::move(run->out);
}

// The program missing, named with where it was looked for; or there and
// not starting.
UiNotice program_start_notice(bool missing) {
  if (missing) return UiNotice{"serve.err.cli_missing", {{"path", expected_cli_location().string()}}, {}, {}};
  return UiNotice::of("serve.err.cli_cannot_start");
}

}  // namespace

std::optional<std::filesystem::path> locate_packaged_cli() {
  const auto self = platform::current_executable();
  if (!self || !self->has_parent_path()) return std::nullopt;
  const std::filesystem::path candidate = self->parent_path() / kCliFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
  if (same_canonical(*self, candidate)) return std::nullopt;
  return candidate;
}

std::filesystem::path cli_program_path() {
  return locate_packaged_cli().value_or(std::filesystem::path());
}

std::filesystem::path expected_cli_location() {
  const auto self = platform::current_executable();
  const std::filesystem::path folder = self ? self->parent_path() : std::filesystem::path();
  return folder / kCliFileName;
}

UiNotice cli_start_failure_notice(const std::filesystem::path& program, std::error_code error) {
  log::warn("desktop", "ardvex did not start",
            {{"program", program.string()}, {"error", error.message()}});
  return program_start_notice(program.empty() || error == std::errc::no_such_file_or_directory);
}

UiNotice cli_cannot_run_notice(const std::filesystem::path& program) {
  std::error_code ec;
  return program_start_notice(program.empty() || !std::filesystem::exists(program, ec));
}

std::string cli_start_failure_text(const std::filesystem::path& program, std::error_code error) {
  return cli_start_failure_notice(program, error).text();
}

UiNotice cli_unexpected_reply_notice(std::string_view what, std::string_view parser_text) {
  log::warn("desktop", "ardvex answered something that is not the expected JSON",
            {{"run", std::string(what)}, {"error", std::string(parser_text)}});
  return UiNotice::of("serve.err.cli_unexpected");
}

std::string cli_unexpected_reply_text(std::string_view what, std::string_view parser_text) {
  return cli_unexpected_reply_notice(what, parser_text).text();
}

std::expected<CliOutput, std::error_code> run_child_collect(const platform::SpawnOptions& options,
                                                            CliTimeLimit limit) {
  const WorkStop* stop = current_run_stop();
  if (stop && stop->requested()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  const int stop_fd = stop ? stop->fd() : -1;
  const auto deadline = Clock::now() + limit.value();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  CliOutput output;
  const platform::UniqueFd out = child->take_stdout();
  const platform::UniqueFd err = child->take_stderr();
  WaitEnd end = drain(out, err, output, deadline, stop_fd);
  if (end == WaitEnd::Done) {
    const auto status = wait_for_exit(*child, deadline, stop_fd);
    if (status) {
      output.status = *status;
      return output;
    }
    end = status.error();
  }
  child->kill();
  child->wait();
  return std::unexpected(std::make_error_code(end == WaitEnd::Stopped ? std::errc::operation_canceled
                                                                      : std::errc::timed_out));
}

std::expected<CliOutput, std::error_code> run_cli_collect(const std::vector<std::string>& args,
                                                          CliTimeLimit limit) {
  platform::SpawnOptions options = spawn_cli_detached(args);
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Pipe;
  return run_child_collect(options, limit);
}

UiNotice cli_timed_out_notice() { return UiNotice::of("serve.err.cli_timeout"); }

std::string cli_timed_out_text() { return cli_timed_out_notice().text(); }

Result<std::string, CliRunErrc> run_cli_checked(const std::vector<std::string>& args, CliTimeLimit limit) {
  auto out = run_cli_output(args, limit);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::string(trim_unicode_ws(to_valid_utf8(*out)));
}

std::optional<std::string> run_cli_json(const std::vector<std::string>& args, CliTimeLimit limit) {
  auto run = run_cli_collect(args, limit);
  if (!run || run->status != 0) return std::nullopt;
  return std::move(run->out);
}

Result<nlohmann::json, CliRunErrc> run_cli_json_query(const std::vector<std::string>& args, CliTimeLimit limit) {
  auto out = run_cli_output(args, limit);
  if (!out) return std::unexpected(std::move(out.error()));
  auto reply = parse_cli_reply(*out);
  if (!reply) return fail(CliRunErrc::NotJson, reply.error().context);
  return std::move(*reply);
}

std::optional<nlohmann::json> run_cli_json_reply(const std::vector<std::string>& args, CliTimeLimit limit) {
  auto reply = run_cli_json_query(args, limit);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

platform::SpawnOptions spawn_cli_detached(const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.program = cli_program_path();
  options.args = args;
  options.env[kParentPidVariable] = std::nullopt;
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Null;
  return options;
}

bool start_serve_process(std::uint16_t port) {
  return platform::spawn_orphan(spawn_cli_detached({"serve", "--port", std::to_string(port)})).has_value();
}

}  // namespace ardvex::desktop
