#include "ardvex/common/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_), stdout_(std::move(other.stdout_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap_if_running();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    stdout_ = std::move(other.stdout_);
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

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // Ignored signals survive exec; the child starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  UniqueFd out_read;
  UniqueFd out_write;
  auto set_stream = [&](StdStream mode, int target, int flags) {
    if (mode == StdStream::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
  };
  set_stream(options.stdin_mode, 0, O_RDONLY);
  set_stream(options.stdout_mode, 1, O_WRONLY);
  set_stream(options.stderr_mode, 2, O_WRONLY);
  const std::string out_path = options.stdout_path.string();
  const std::string err_path = options.stderr_path.string();
  if (options.stdout_mode == StdStream::File) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.stderr_mode == StdStream::File) {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.stdin_mode == StdStream::Pipe || options.stdin_mode == StdStream::File ||
      options.stderr_mode == StdStream::Pipe) {
    return std::unexpected(errno_code(ENOTSUP));
  }
  if (options.stdout_mode == StdStream::Pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    out_read = UniqueFd(fds[0]);
    out_write = UniqueFd(fds[1]);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  }

  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  std::vector<std::string> args_copy = options.args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(errno_code(rc));
  ChildProcess child;
  child.pid_ = pid;
  child.reaped_ = false;
  child.stdout_ = std::move(out_read);
  return child;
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
  return std::optional<int>(status_);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  status_ = r == pid_ ? decode_status(raw) : -1;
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
