#include "engine/trial/model_trial.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/file_stamp.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/llamacpp/gguf_probe_cache.hpp"
#include "common/program.hpp"
#include "engine/trial/trial_verdicts.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTrialTarget = "ardvex::trial";
constexpr std::string_view kTimedOut = "首次试运行超过 {} 秒未结束，已中止（下次加载将重试）";
constexpr std::string_view kEndedBySignal = "引擎被信号 {}（{}）结束";
constexpr size_t kTailBytes = 4096;

// Signals by which the engine itself gives up (an assert, a bad read, a
// division by zero): those are the file's. A kill from outside (the memory
// killer, a user) says nothing about the file and is not kept.
bool is_engine_fault(int signal) {
  constexpr std::array kFaults{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  return std::find(kFaults.begin(), kFaults.end(), signal) != kFaults.end();
}

std::optional<fs::path> trial_program(const TrialLaunch& launch) {
  if (launch.program) return launch.program;
  auto exe = platform::current_executable();
  if (!exe) return std::nullopt;
  if (exe->filename() == kProgramName) return *exe;
  const fs::path beside = exe->parent_path() / kProgramName;
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return std::nullopt;
}

// The last line the engine wrote before it ended.
std::string last_engine_line(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > static_cast<std::streamoff>(kTailBytes) ? size - static_cast<std::streamoff>(kTailBytes) : 0);
  std::string tail((std::istreambuf_iterator<char>(in)), {});
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
  const auto newline = tail.rfind('\n');
  std::string line = newline == std::string::npos ? tail : tail.substr(newline + 1);
  // "<source path>:<line>: <what failed>": the engine's build folders say
  // nothing to a user, its source file name does.
  const auto colon = line.find(':');
  const auto slash = line.rfind('/', colon);
  if (colon != std::string::npos && slash != std::string::npos) line.erase(0, slash + 1);
  return line;
}

std::string refusal(const fs::path& gguf, std::string_view reason) {
  return fmt::format(fmt::runtime(kModelFileCannotRun), gguf.string(), reason);
}

bool needs_trial(const fs::path& gguf) {
  const auto probe = llamacpp::process_gguf_probe_cache().probe(gguf);
  // What the header already refuses never reaches llama.cpp.
  return probe && !llamacpp::gguf_unrunnable_reason(*probe);
}

struct TrialRun {
  TrialVerdict verdict;
  bool keep = true;
};

std::optional<TrialRun> run_trial_child(const fs::path& gguf, const fs::path& program, const fs::path& dir,
                                        const TrialLaunch& launch) {
  std::error_code ec;
  // The data root is private to its user, whoever creates it.
  if (!fs::exists(dir.parent_path(), ec)) (void)ensure_data_root(dir.parent_path());
  fs::create_directories(dir, ec);
  const fs::path log = dir / fmt::format("trial-{}.log", generate_random_hex_id());
  platform::SpawnOptions options;
  options.program = program;
  options.args = {std::string(kTrialLoadCommand), gguf.string()};
  // ggml would start a debugger for a backtrace before it aborts.
  options.env["GGML_NO_BACKTRACE"] = "1";
  // Its few threads sleep rather than spin between the steps of one token.
  options.env["OMP_WAIT_POLICY"] = "passive";
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = log;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    log::warn(kTrialTarget, fmt::format("试运行子进程无法启动（{}），直接加载 {}", child.error().message(),
                                        gguf.string()));
    return std::nullopt;
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<TrialRun> run;
  while (!run) {
    auto status = child->try_wait();
    if (!status) {
      child->kill();
      child->wait();
      break;
    }
    if (*status) {
      const auto signal = child->end_signal();
      if (!signal) {
        run = TrialRun{};
      } else {
        std::string reason = last_engine_line(log);
        if (reason.empty()) reason = fmt::format(fmt::runtime(kEndedBySignal), *signal, strsignal(*signal));
        run = TrialRun{TrialVerdict{false, std::move(reason)}, is_engine_fault(*signal)};
      }
    } else if (std::chrono::steady_clock::now() - started >= launch.time_limit) {
      child->kill();
      child->wait();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(launch.time_limit).count();
      run = TrialRun{TrialVerdict{false, fmt::format(fmt::runtime(kTimedOut), seconds)}, false};
    } else {
      std::this_thread::sleep_for(launch.poll_interval);
    }
  }
  fs::remove(log, ec);
  return run;
}

}  // namespace

std::optional<std::string> refuse_model_failing_trial(const fs::path& gguf, const TrialLaunch& launch) {
  const auto stamp = platform::file_stamp(gguf);
  if (!stamp || !needs_trial(gguf)) return std::nullopt;
  const fs::path dir = trial_verdicts_dir(launch.data_root.value_or(resolve_data_root()));
  if (auto known = read_trial_verdict(dir, *stamp)) {
    if (known->runs) return std::nullopt;
    return refusal(gguf, known->reason);
  }
  const auto program = trial_program(launch);
  if (!program) {
    log::warn(kTrialTarget, "找不到可做试运行的 ardvex 程序，直接加载 " + gguf.string());
    return std::nullopt;
  }
  const auto run = run_trial_child(gguf, *program, dir, launch);
  if (!run) return std::nullopt;
  if (run->keep) write_trial_verdict(dir, *stamp, run->verdict);
  if (run->verdict.runs) return std::nullopt;
  log::warn(kTrialTarget, refusal(gguf, run->verdict.reason));
  return refusal(gguf, run->verdict.reason);
}

void carry_trial_verdict(const fs::path& from, const fs::path& to, const std::optional<fs::path>& data_root) {
  const auto from_stamp = platform::file_stamp(from);
  const auto to_stamp = platform::file_stamp(to);
  if (!from_stamp || !to_stamp || from_stamp->size != to_stamp->size || *from_stamp == *to_stamp) return;
  const fs::path dir = trial_verdicts_dir(data_root.value_or(resolve_data_root()));
  if (auto known = read_trial_verdict(dir, *from_stamp)) write_trial_verdict(dir, *to_stamp, *known);
}

}  // namespace ardvex::cli
