#include "engine/trial/trial_child_run.hpp"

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
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "engine/trial/trial_child.hpp"
#include "engine/trial/trial_child_protocol.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTimedOut = "首次试运行超过 {} 秒未结束，已中止（下次加载时重试）";
constexpr std::string_view kEndedBySignal = "引擎被信号 {}（{}）结束";
constexpr std::string_view kNoFolder = "无法创建试运行目录 {}（{}）";
constexpr std::string_view kNoLog = "无法创建试运行日志 {}（{}）";
constexpr std::string_view kNoChild = "试运行子进程无法启动（{}）";
constexpr std::string_view kLostChild = "无法等待试运行子进程（{}）";
constexpr std::string_view kEndedWithStatus = "试运行子进程以状态 {} 结束";
constexpr std::string_view kLogPrefix = "trial-";
constexpr std::string_view kLogSuffix = ".log";
constexpr size_t kTailBytes = 4096;

// Signals by which the engine itself gives up (an assert, a bad read, a
// division by zero): those are the file's. A kill from outside (the memory
// killer, a user) says nothing about the file and is not kept.
bool is_engine_fault(int signal) {
  constexpr std::array kFaults{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
  return std::find(kFaults.begin(), kFaults.end(), signal) != kFaults.end();
}

// The last line the engine wrote before it ended.
std::string last_engine_line(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > static_cast<std::streamoff>(kTailBytes) ? size - static_cast<std::streamoff>(kTailBytes)
                                                          : 0);
  std::string tail((std::istreambuf_iterator<char>(in)), {});
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) tail.pop_back();
  const auto newline = tail.rfind('\n');
  std::string line = newline == std::string::npos ? tail : tail.substr(newline + 1);
  // "<source path>:<line>: <what failed>": the engine's build folders say
  // nothing to a user, its source file name does.
  const auto colon = line.find(':');
  const auto slash = line.rfind('/', colon);
  if (colon != std::string::npos && slash != std::string::npos && line.front() == '/')
    line.erase(0, slash + 1);
  return line;
}

// Logs whose writer is gone: a parent killed before it could remove its own.
// A live trial holds a lock on its log for as long as parent or child lives.
void sweep_stale_logs(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kLogPrefix) || !name.ends_with(kLogSuffix)) continue;
    auto fd = platform::open_read(it->path());
    if (!fd) continue;
    const auto locked = platform::whole_file_locked_elsewhere(*fd);
    std::error_code remove_ec;
    if (locked && !*locked) fs::remove(it->path(), remove_ec);
  }
}

TrialEnd could_not_run(std::string reason) {
  return TrialEnd{TrialEnd::Kind::CouldNotRun, std::move(reason), false};
}

TrialEnd end_of(int status, std::optional<int> signal, const fs::path& log) {
  std::string line = last_engine_line(log);
  if (signal) {
    if (line.empty()) line = fmt::format(fmt::runtime(kEndedBySignal), *signal, strsignal(*signal));
    return TrialEnd{TrialEnd::Kind::Refused, std::move(line), is_engine_fault(*signal)};
  }
  switch (status) {
    case kTrialRanExit:
      return TrialEnd{};
    case kTrialRefusedExit:
      return TrialEnd{TrialEnd::Kind::Refused,
                      line.empty() ? fmt::format(fmt::runtime(kEndedWithStatus), status) : line, true};
    case kTrialFileChangedExit:
      return TrialEnd{TrialEnd::Kind::FileChanged, std::move(line), false};
    case kTrialUnknownToEngineExit:
      return TrialEnd{};
    default:
      break;
  }
  if (line.empty()) line = fmt::format(fmt::runtime(kEndedWithStatus), status);
  return could_not_run(std::move(line));
}

}  // namespace

TrialEnd run_trial_child(const TrialRequest& request, const fs::path& program, const fs::path& dir,
                         std::chrono::milliseconds time_limit, std::chrono::milliseconds poll_interval) {
  std::error_code ec;
  // The data root is private to its user, whoever creates it.
  if (!fs::exists(dir.parent_path(), ec)) (void)ensure_data_root(dir.parent_path());
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec))
    return could_not_run(
        fmt::format(fmt::runtime(kNoFolder), dir.string(), ec ? ec.message() : std::strerror(ENOTDIR)));
  sweep_stale_logs(dir);

  const fs::path log = dir / fmt::format("{}{}{}", kLogPrefix, generate_random_hex_id(), kLogSuffix);
  auto log_fd = platform::create_new_file(log, 0600);
  if (!log_fd)
    return could_not_run(fmt::format(fmt::runtime(kNoLog), log.string(), log_fd.error().message()));
  // Shared with the child's standard error, so it holds while either lives.
  (void)platform::try_lock_whole_file(*log_fd, false);

  platform::SpawnOptions options;
  options.program = program;
  options.args = {std::string(kTrialLoadCommand), request.model.string()};
  if (!request.stamps.empty())
    options.args.insert(options.args.end(),
                        {std::string(kTrialModelStampOption), trial_stamp_text(request.stamps[0])});
  if (request.projector) {
    options.args.insert(options.args.end(),
                        {std::string(kTrialProjectorOption), request.projector->string()});
    if (request.stamps.size() > 1)
      options.args.insert(options.args.end(),
                          {std::string(kTrialProjectorStampOption), trial_stamp_text(request.stamps[1])});
  }
  // ggml would start a debugger for a backtrace before it aborts.
  options.env["GGML_NO_BACKTRACE"] = "1";
  // Its few threads sleep rather than spin between the steps of one token.
  options.env["OMP_WAIT_POLICY"] = "passive";
  // It ends when this process ends.
  options.env[kTrialParentPidEnv] = std::to_string(platform::current_pid());
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Descriptor;
  options.stderr_fd = log_fd->get();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    fs::remove(log, ec);
    return could_not_run(fmt::format(fmt::runtime(kNoChild), child.error().message()));
  }

  const auto started = std::chrono::steady_clock::now();
  std::optional<TrialEnd> end;
  while (!end) {
    auto status = child->try_wait();
    if (!status) {
      child->kill();
      child->wait();
      end = could_not_run(fmt::format(fmt::runtime(kLostChild), status.error().message()));
    } else if (*status) {
      end = end_of(**status, child->end_signal(), log);
    } else if (std::chrono::steady_clock::now() - started >= time_limit) {
      child->kill();
      child->wait();
      // A child stopped, starved or reading from a slow disk says nothing
      // about the file: this load is refused, the next one tries again.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
      end = TrialEnd{TrialEnd::Kind::Refused, fmt::format(fmt::runtime(kTimedOut), seconds), false};
    } else {
      std::this_thread::sleep_for(poll_interval);
    }
  }
  fs::remove(log, ec);
  return *end;
}

}  // namespace ardvex::cli
