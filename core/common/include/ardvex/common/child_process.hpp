// Child processes of ardvex: one way to start them (posix_spawn with an
// edited environment and chosen standard streams), ask whether they ended,
// kill them and reap them. Never a shell. A ChildProcess that is dropped
// while its process still runs kills and reaps it, so no child outlives the
// handle that owns it by accident.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

// Pipe: for stdin, the caller writes what the child reads (take_stdin); for
// the outputs, the caller reads what the child writes.
// File: an output goes to the given path, created or truncated.
// Descriptor: an output goes to a descriptor the caller opened (and keeps),
// so the caller decides how the file is created. Standard input takes only
// Null, Inherit or Pipe; spawning with another fails.
enum class StdStream { Null, Inherit, Pipe, File, Descriptor };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  // Entries replace inherited variables; nullopt removes one.
  std::map<std::string, std::optional<std::string>> env;
  StdStream stdin_mode = StdStream::Null;
  StdStream stdout_mode = StdStream::Inherit;
  StdStream stderr_mode = StdStream::Inherit;
  std::filesystem::path stdout_path;  // with StdStream::File
  std::filesystem::path stderr_path;  // with StdStream::File
  int stdout_fd = -1;                 // with StdStream::Descriptor
  int stderr_fd = -1;                 // with StdStream::Descriptor
  // The child leads a new session of its own, so that a terminal's hang-up
  // or a signal to our process group does not reach it.
  bool new_session = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  static std::expected<ChildProcess, std::error_code> spawn(const SpawnOptions& options);

  pid_t pid() const { return pid_; }
  // The read end of the child's standard output when it was piped; the
  // caller takes it over.
  UniqueFd take_stdout() { return std::move(stdout_); }
  // The write end of the child's standard input when it was piped.
  UniqueFd take_stdin() { return std::move(stdin_); }
  // The same for standard error.
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without blocking: the exit status once the child has ended (-1 when a
  // signal ended it), nothing while it runs; an error when it cannot be asked.
  std::expected<std::optional<int>, std::error_code> try_wait();
  // SIGKILL; a child that already ended is no error.
  void kill();
  // SIGTERM, asking the child to end on its own terms; a child that
  // already ended is no error.
  void terminate();
  // Gives the child up: it runs on and is reaped in the background, and
  // this handle no longer kills it when dropped.
  void detach();
  // Blocks until the child ends; its exit status or -1 (signal).
  int wait();
  // Once the child has been reaped: the signal that ended it, if one did.
  std::optional<int> end_signal() const { return end_signal_; }

 private:
  void reap_if_running();
  pid_t pid_ = -1;
  bool reaped_ = true;
  int status_ = -1;
  std::optional<int> end_signal_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts a child that belongs to nobody: an intermediate process starts it
// in a session of its own and ends at once, so it is never our child, never
// a zombie of ours and survives us. Waits only for the intermediate; an
// error when the program could not be started.
std::expected<void, std::error_code> spawn_orphan(SpawnOptions options);

// The path of the running executable.
std::expected<std::filesystem::path, std::error_code> current_executable();

// Makes the kernel send SIGTERM to this process when the process `parent`
// ends; when `parent` is already gone (or is not our parent) the result is
// false and the caller should end.
bool end_with_parent(pid_t parent);

}  // namespace ardvex::platform
