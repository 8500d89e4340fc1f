#include "serve/cli_runners.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/bench_export.hpp"
#include "serve/cli_error_text.hpp"
#include "serve/cli_program.hpp"
#include "serve/engine_health.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

// The `ardvex` built beside the test program.
std::filesystem::path built_cli_program() {
  return platform::current_executable().value().parent_path() / "ardvex";
}

struct PassthroughRun {
  int status;
  std::string out;
  std::string err;
};

// Standard error goes to a file so that neither stream can fill up; a run
// that has not ended after 20 s (a window opened instead) is killed.
PassthroughRun run_desktop(const std::filesystem::path& program, std::vector<std::string> args) {
  ardvex::testing::TempDir dir;
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = dir.path() / "err";
  auto child = platform::ChildProcess::spawn(options);
  EXPECT_TRUE(child.has_value());
  std::optional<int> status;
  for (int i = 0; i < 400 && !status; ++i) {
    status = child->try_wait().value_or(std::nullopt);
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(status.has_value()) << program << " did not end";
  if (!status) child->kill();
  std::string out;
  const platform::UniqueFd fd = child->take_stdout();
  std::array<char, 4096> buffer{};
  for (auto n = platform::read_some(fd, buffer); n && *n > 0; n = platform::read_some(fd, buffer))
    out.append(buffer.data(), *n);
  return {child->wait(), out, platform::read_whole_file(options.stderr_path).value_or("")};
}

TEST(DesktopCliErrorText, StripsTerminalEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\x1b[31mred\x1b[0m plain", "red plain"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x1b]0;ti\x1bxb", "axb"},       // an ESC ends the command; the next character stays
      {"a\x1b]0;ti\x1b\x1b[1mb", "ab"},  // and may start a new sequence
      {"a\x1b]0;never ended", "a"},
      {"a\x1b(b", "ab"},  // ESC and one other character go together
      {"end\x1b", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_terminal_escapes(c.in), c.out) << c.in;
}

TEST(DesktopCliErrorText, FindsTheCrashReportMessage) {
  const std::string report =
      "2026-01-02T03:04:05Z INFO starting\n"
      "thread 'main' panicked at src/x.rs:1:2:\n"
      "  index out of range \n\n"
      "  len is 3\n"
      "note: run with `RUST_BACKTRACE=1` to see a backtrace\n"
      "later line\n";
  EXPECT_EQ(extract_panic_message(report), "index out of range len is 3");
  EXPECT_EQ(extract_panic_message("thread 'main' panicked at x\nstack backtrace:\n"), std::nullopt);
  EXPECT_EQ(extract_panic_message("Error: plain failure\n"), std::nullopt);
}

TEST(DesktopCliErrorText, KeepsOnlyMeaningfulLines) {
  EXPECT_FALSE(is_meaningful_error_line("   "));
  EXPECT_FALSE(is_meaningful_error_line("2026-01-02T03:04:05.123Z WARN slow disk"));
  EXPECT_FALSE(is_meaningful_error_line("stack backtrace:"));
  EXPECT_FALSE(is_meaningful_error_line("note: Some details are omitted, run with X"));
  EXPECT_TRUE(is_meaningful_error_line("2026-01-02 WARN short first word"));
  EXPECT_TRUE(is_meaningful_error_line("2026-01-02T03:04:05Z NOTICE not a level"));
  EXPECT_TRUE(is_meaningful_error_line("Error: disk full"));
}

TEST(DesktopCliErrorText, BuildsOneFailureMessageFromStandardError) {
  EXPECT_EQ(cli_failure_message("2026-01-02T03:04:05Z INFO x\r\n\x1b[31mError: bad port\x1b[0m\n"),
            "bad port");
  EXPECT_EQ(cli_failure_message("error: first\nsecond\n"), "first\nsecond");
  EXPECT_EQ(cli_failure_message("2026-01-02T03:04:05Z ERROR only logs\n"), "命令失败");
  EXPECT_EQ(cli_failure_message(""), "命令失败");
  EXPECT_EQ(cli_failure_message("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

// The speed test's export names its own causes: a program that cannot be
// started, and one that fails without a word.
TEST(DesktopBenchExport, FailureTextsNameTheCause) {
  platform::SpawnOptions missing;
  missing.program = "/nonexistent/ardvex";
  const auto spawned = platform::ChildProcess::spawn(missing);
  ASSERT_FALSE(spawned.has_value());
  struct Case {
    const char* name;
    std::expected<CliOutput, std::error_code> run;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"not started", std::unexpected(spawned.error()),
       std::string(kBenchExportCannotStart) + spawned.error().message()},
      {"failed silently", CliOutput{1, "", ""}, std::string(kBenchExportNoReason)},
      {"failed with only log records", CliOutput{1, "", "2026-01-02T03:04:05Z ERROR x\n"},
       std::string(kBenchExportNoReason)},
      {"failed with a reason", CliOutput{1, "", "Error: no such record: 7\n"}, "no such record: 7"},
      {"exported", CliOutput{0, "{}", ""}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bench_export_failure(c.run), c.expected) << c.name;
}

TEST(DesktopCliErrorText, ReadsTheLastLineOfALongRunLog) {
  ardvex::testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  EXPECT_EQ(extract_cli_error_line(write("a.log", "\r 10%\r 50%\nError: disk full\n\nnote: run with X\n")),
            "disk full");
  EXPECT_EQ(extract_cli_error_line(write("b.log", "\r 10%\r 50%")), "50%");
  EXPECT_EQ(extract_cli_error_line(write("c.log", "x\nthread 'w' panicked at a\nboom\n")), "boom");
  EXPECT_EQ(extract_cli_error_line(write("d.log", "Error:  \n")), std::nullopt);
  EXPECT_EQ(extract_cli_error_line(write("e.log", "\n\n")), std::nullopt);
  EXPECT_EQ(extract_cli_error_line(dir.path() / "missing.log"), std::nullopt);
}

// The runners start the real ardvex beside the test program.
TEST(DesktopCliRunners, CheckedRunGivesOutputOrTheProgramsOneLine) {
  ardvex::testing::TempHome home;
  const auto version = run_cli_checked({"--version"});
  ASSERT_TRUE(version.has_value()) << version.error().context;
  EXPECT_FALSE(version->empty());
  EXPECT_NE(version->back(), '\n');

  const auto refused = run_cli_checked({"config", "set", "serve-port", "80"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, CliRunErrc::Failed);
  EXPECT_FALSE(refused.error().context.starts_with("Error"));
  EXPECT_NE(refused.error().context.find("80"), std::string::npos);
  EXPECT_EQ(refused.error().context.find('\n'), std::string::npos) << refused.error().context;
}

TEST(DesktopCliRunners, CaptureRunGivesOutputOnlyOnSuccess) {
  ardvex::testing::TempHome home;
  const auto status = run_cli_json({"serve", "status", "--json"});
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("{"));
  EXPECT_EQ(run_cli_json({"config", "set", "serve-port", "80"}), std::nullopt);
}

// A run given a time limit ends there, its child killed; within the limit
// it is an ordinary run.
TEST(DesktopCliRunners, TimeLimitEndsARunThatOverstays) {
  ardvex::testing::TempHome home;
  const auto late = run_cli_collect({"config", "show", "--json"}, std::chrono::milliseconds(0));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), std::errc::timed_out);
  EXPECT_EQ(run_cli_json_reply({"config", "show", "--json"}, std::chrono::milliseconds(0)), std::nullopt);

  const auto in_time = run_cli_json_reply({"config", "show", "--json"}, std::chrono::seconds(30));
  ASSERT_TRUE(in_time.has_value());
  EXPECT_TRUE(in_time->contains("serve_port"));
}

TEST(DesktopCliRunners, LongOutputOnBothStreamsDoesNotStall) {
  ardvex::testing::TempHome home;
  // Help texts are long; a run must drain both pipes whatever their size.
  const auto run = run_cli_collect({"serve", "--help"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->status, 0);
  EXPECT_FALSE(run->out.empty());
}

TEST(DesktopCliRunners, QuietCommandSendsEveryStreamToTheNullDevice) {
  const auto options = spawn_cli_detached({"serve", "stop"});
  EXPECT_EQ(options.program, built_cli_program());
  EXPECT_EQ(options.args, (std::vector<std::string>{"serve", "stop"}));
  EXPECT_EQ(options.stdin_mode, platform::StdStream::Null);
  EXPECT_EQ(options.stdout_mode, platform::StdStream::Null);
  EXPECT_EQ(options.stderr_mode, platform::StdStream::Null);
  ASSERT_TRUE(options.env.contains("ARDVEX_PARENT_PID"));
  EXPECT_EQ(options.env.at("ARDVEX_PARENT_PID"), std::nullopt);
}

TEST(DesktopCliRunners, LocatesOnlyTheProgramBesideTheDesktop) {
  EXPECT_EQ(locate_packaged_cli(), built_cli_program());
  EXPECT_EQ(find_cli_program(), built_cli_program());
  // What the runners fall back to when nothing is found starts nothing.
  EXPECT_FALSE(platform::ChildProcess::spawn(platform::SpawnOptions{}).has_value());
}

// The engine started by the desktop is nobody's child and leads its own
// session, so closing the desktop or its terminal leaves it running.
TEST(DesktopCliRunners, StartedEngineOutlivesItsStarter) {
  ardvex::testing::TempHome home;
  const std::uint16_t port = testing::free_loopback_port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(run_cli_checked({"config", "set", "serve-port", std::to_string(port)}).has_value());
  EXPECT_EQ(engine_port(), port);
  EXPECT_FALSE(probe_engine_health(port, std::chrono::milliseconds(500)));
  EXPECT_EQ(engine_transport_failure_text(port), translate_ui_key("serve.err.unreachable"));
  ASSERT_TRUE(start_serve_process(port));
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = probe_engine_health(port, std::chrono::milliseconds(500));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto status = run_cli_json({"serve", "status", "--json"});
  const std::string while_up = engine_transport_failure_text(port);
  // A call to another port is judged by that port, whatever answers on the
  // configured one.
  const ardvex::testing::DeadPort elsewhere_port;
  const std::string elsewhere = engine_transport_failure_text(elsewhere_port.port());
  (void)run_cli_checked({"serve", "stop"});
  ASSERT_TRUE(up) << "the engine never answered on " << port;
  EXPECT_EQ(while_up, translate_ui_key("serve.err.slow"));
  EXPECT_EQ(elsewhere, translate_ui_key("serve.err.unreachable"));
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("\"running\":true"), std::string::npos) << *status;
  // Not our child: nothing of ours is left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(DesktopChildProcess, PipesStandardErrorAndEndsOnRequest) {
  platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "echo out; echo err >&2; exec sleep 30"};
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Pipe;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  const platform::UniqueFd err = child->take_stderr();
  std::array<char, 16> buffer{};
  const auto n = platform::read_some(err, buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer.data(), *n), "err\n");
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  child->terminate();
  EXPECT_EQ(child->wait(), -1);
}

TEST(DesktopChildProcess, DetachedChildIsNotKilledWithItsHandle) {
  ardvex::testing::TempDir dir;
  const auto marker = dir.path() / "done";
  {
    platform::SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 0.3; touch \"$0\"", marker.string()};
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    child->detach();
  }
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(DesktopChildProcess, OrphanStartReportsAMissingProgram) {
  platform::SpawnOptions options;
  options.program = "/nonexistent/ardvex";
  const auto started = platform::spawn_orphan(options);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), std::errc::no_such_file_or_directory);
}

// A run that cannot start says, in the UI language, that the engine program
// is missing and where it was looked for, or that it could not start;
// never the system's own message.
TEST(DesktopCliRunners, AStartFailureNamesTheMissingProgramNotTheSystemsText) {
  platform::SpawnOptions options;
  options.program = "/nonexistent/ardvex";
  const auto spawned = platform::spawn_orphan(options);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(expected_cli_location(), built_cli_program()) << "looked for beside the running program";
  struct Case {
    std::filesystem::path program;
    std::error_code error;
    const char* key;
  };
  const Case cases[] = {
      {options.program, spawned.error(), "serve.err.cli_missing"},
      {{}, std::make_error_code(std::errc::no_such_file_or_directory), "serve.err.cli_missing"},
      {{}, std::make_error_code(std::errc::permission_denied), "serve.err.cli_missing"},
      {built_cli_program(), std::make_error_code(std::errc::permission_denied), "serve.err.cli_cannot_start"},
  };
  for (const char* lang : {"zh", "en"}) {
    set_ui_language(lang);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.program.string() + " " + c.error.message());
      const std::string text = cli_start_failure_text(c.program, c.error);
      EXPECT_EQ(text, translate_ui_key_with_args(c.key, {{"path", expected_cli_location().string()}}));
      EXPECT_EQ(text.find(c.error.message()), std::string::npos);
    }
  }
  set_ui_language("zh");
}

// Without an ardvex of its own beside it, or with one that is only a link
// back to the desktop, `__cli` says so and ends with 127: it never runs an
// ardvex from PATH and never opens the window.
TEST(DesktopCliPassthroughProcess, EndsWith127WithoutItsOwnProgram) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const auto desktop = dir.path() / "lumeri_desktop";
  std::filesystem::copy_file(built_cli_program().parent_path() / "lumeri_desktop", desktop);
  // An ardvex on PATH must not be taken instead.
  const std::string path = platform::env_value("PATH").value_or("/usr/bin:/bin");
  ::setenv("PATH", (built_cli_program().parent_path().string() + ":" + path).c_str(), 1);
  const std::string line = "未找到包内命令行工具（仅打包版可用）\n";
  const PassthroughRun alone = run_desktop(desktop, {"__cli", "--version"});
  EXPECT_EQ(alone.status, 127);
  EXPECT_EQ(alone.err, line);
  EXPECT_EQ(alone.out, "");

  std::filesystem::create_symlink(desktop, dir.path() / "ardvex");
  const PassthroughRun linked = run_desktop(desktop, {"__cli", "--version"});
  EXPECT_EQ(linked.status, 127);
  EXPECT_EQ(linked.err, line);

  std::filesystem::remove(dir.path() / "ardvex");
  std::filesystem::create_directory(dir.path() / "ardvex");
  EXPECT_EQ(run_desktop(desktop, {"__cli", "--version"}).status, 127);
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace ardvex::desktop
