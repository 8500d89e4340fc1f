#include "ardvex/common/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ardvex::platform {
namespace {

std::error_code errno_code(int err) {
  return {err, std::system_category()};
}

std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& edits) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (edits.contains(name)) continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : edits) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

int decode_status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::optional<int> decode_signal(int raw) {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      status_(other.status_),
      end_signal_(other.end_signal_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap_if_running();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    end_signal_ = other.end_signal_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    other.pid_ = -1;
    other.reaped_ = true;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  reap_if_running();
}

void ChildProcess::reap_if_running() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
}

namespace {

// Everything posix_spawn needs, built before any process starts, so that
// the start itself allocates nothing (it may run in a forked child).
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  std::expected<void, std::error_code> prepare(const SpawnOptions& options) {
    // Ignored signals survive exec; the child starts with the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr_, flags);

    if (options.stdin_mode == StdStream::File || options.stdin_mode == StdStream::Descriptor) {
      return std::unexpected(errno_code(ENOTSUP));
    }
    if (options.stdin_mode == StdStream::Null) add_open(0, "/dev/null", O_RDONLY);
    if (options.stdin_mode == StdStream::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
      in_read_ = UniqueFd(fds[0]);
      in_write_ = UniqueFd(fds[1]);
      posix_spawn_file_actions_adddup2(&actions_, in_read_.get(), 0);
    }
    out_path_ = options.stdout_path.string();
    err_path_ = options.stderr_path.string();
    if (auto r = set_output(options.stdout_mode, 1, out_path_, options.stdout_fd, out_read_, out_write_); !r) return r;
    if (auto r = set_output(options.stderr_mode, 2, err_path_, options.stderr_fd, err_read_, err_write_); !r) return r;

    env_ = child_environment(options.env);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    program_ = options.program.string();
    args_ = options.args;
    argv_.push_back(program_.data());
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return {};
  }

  // posix_spawn's own result: 0 or an errno value.
  int start(pid_t& pid) {
    return ::posix_spawn(&pid, program_.c_str(), &actions_, &attr_, argv_.data(), envp_.data());
  }

  UniqueFd take_stdin() { return std::move(in_write_); }
  UniqueFd take_stdout() { return std::move(out_read_); }
  UniqueFd take_stderr() { return std::move(err_read_); }

 private:
  void add_open(int target, const char* path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0600);
  }

  std::expected<void, std::error_code> set_output(StdStream mode, int target, const std::string& path, int fd,
                                                  UniqueFd& read_end, UniqueFd& write_end) {
    switch (mode) {
      case StdStream::Null:
        add_open(target, "/dev/null", O_WRONLY);
        break;
      case StdStream::File:
        add_open(target, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        break;
      case StdStream::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
        posix_spawn_file_actions_adddup2(&actions_, write_end.get(), target);
        break;
      }
      case StdStream::Descriptor:
        if (fd < 0) return std::unexpected(errno_code(EBADF));
        posix_spawn_file_actions_adddup2(&actions_, fd, target);
        break;
      case StdStream::Inherit:
        break;
    }
    return {};
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  std::string out_path_;
  std::string err_path_;
  UniqueFd in_read_, in_write_, out_read_, out_write_, err_read_, err_write_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  std::string program_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

int wait_raw(pid_t pid, int& raw) {
  pid_t r;
  do {
    r = ::waitpid(pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnOptions& options) {
  SpawnPlan plan;
  if (auto prepared = plan.prepare(options); !prepared) return std::unexpected(prepared.error());
  pid_t pid = -1;
  if (const int rc = plan.start(pid); rc != 0) return std::unexpected(errno_code(rc));
  ChildProcess child;
  child.pid_ = pid;
  child.reaped_ = false;
  child.stdin_ = plan.take_stdin();
  child.stdout_ = plan.take_stdout();
  child.stderr_ = plan.take_stderr();
  return child;
}

std::expected<void, std::error_code> spawn_orphan(SpawnOptions options) {
  // Pipes would tie the orphan's life to readers that are gone.
  if (options.stdin_mode == StdStream::Pipe || options.stdout_mode == StdStream::Pipe ||
      options.stderr_mode == StdStream::Pipe) {
    return std::unexpected(errno_code(EINVAL));
  }
  options.new_session = true;
  SpawnPlan plan;
  if (auto prepared = plan.prepare(options); !prepared) return std::unexpected(prepared.error());
  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(errno_code(errno));
  if (middle == 0) {
    // Only async-signal-safe work from here: the plan is already built.
    pid_t pid = -1;
    const int rc = plan.start(pid);
    ::_exit(rc == 0 ? 0 : (rc & 0x7f) | 0x80);
  }
  int raw = 0;
  if (wait_raw(middle, raw) != middle || !WIFEXITED(raw)) return std::unexpected(errno_code(ECHILD));
  const int code = WEXITSTATUS(raw);
  if (code != 0) return std::unexpected(errno_code(code & 0x7f));
  return {};
}

std::expected<std::optional<int>, std::error_code> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::unexpected(errno_code(ECHILD));
  if (reaped_) return std::optional<int>(status_);
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return std::optional<int>();
  if (r < 0) return std::unexpected(errno_code(errno));
  reaped_ = true;
  status_ = decode_status(raw);
  end_signal_ = decode_signal(raw);
  return std::optional<int>(status_);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void ChildProcess::detach() {
  if (pid_ > 0 && !reaped_) {
    std::thread([pid = pid_] {
      int raw = 0;
      wait_raw(pid, raw);
    }).detach();
  }
  pid_ = -1;
  reaped_ = true;
  stdin_ = UniqueFd();
  stdout_ = UniqueFd();
  stderr_ = UniqueFd();
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  int raw = 0;
  const pid_t r = wait_raw(pid_, raw);
  reaped_ = true;
  status_ = r == pid_ ? decode_status(raw) : -1;
  if (r == pid_) end_signal_ = decode_signal(raw);
  return status_;
}

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return exe;
}

bool end_with_parent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return ::getppid() == parent;
  // The parent may have ended before the request took effect.
  return ::getppid() == parent;
}

}  // namespace ardvex::platform
