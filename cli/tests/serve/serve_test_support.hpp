// Fixtures of the server tests: an httplib server on a port chosen at run
// time that runs on its own thread (a stand-in runner or an in-process
// front), a front wired to a stand-in runner, and a real `ardvex serve`
// child in the test's own HOME with helpers to find its runner child.
#pragma once

#include <cpp-httplib/httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ardvex/common/child_process.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "serve/mod/connection_server.hpp"
#include "serve/mod/front_state.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::serve::testing {

// Peak resident memory of a process, in bytes (VmHWM), 0 when unknown.
std::uint64_t peak_resident_bytes(pid_t pid);

// Polls `condition` every 20 ms for at most `limit`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// Serves through the same connection layer as the real processes.
class ServerThread {
 public:
  explicit ServerThread(const std::function<void(httplib::Server&)>& setup, ConnectionLimits limits = {});
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  uint16_t port() const { return port_; }
  httplib::Server& server() { return server_; }

 private:
  ConnectionServer server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The runner secret of a FrontUnderTest's runner handle.
inline constexpr std::string_view kStandInRunnerSecret = "stand-in-runner-secret";

// A front in this process relaying to a stand-in runner.
struct FrontUnderTest {
  FrontUnderTest(uint16_t runner_port, std::string api_key = "test-key",
                 std::string token = std::string(32, 'a'));
  std::shared_ptr<FrontState> state;
  std::shared_ptr<RunnerHandle> runner;
  std::unique_ptr<ServerThread> server;
  int shutdowns = 0;
  httplib::Client client() const;
};

// A port where nothing listens right now, chosen below the ephemeral range so
// that parallel tests binding port 0 never take it (0 when none was found).
uint16_t unused_port();

// A socket bound to 127.0.0.1 on a port the system chose (`port` says
// which), listening with `backlog` unless it is 0; -1 on failure.
int bind_loopback(uint16_t& port, int backlog);

// Sends `request` as it stands to 127.0.0.1:`port` and returns what comes
// back until the server closes (or 10 s pass): for requests whose body is
// announced but never sent, which a client library would block on.
std::string raw_exchange(uint16_t port, std::string_view request);

using ardvex::testing::DeadPort;

// `ardvex serve --port N` (0: the system chooses) in `home`, stderr in a file;
// with `address_space_bytes`, under that cap (prlimit --as), which its runner
// inherits.
// The live child processes of `parent`, from /proc.
std::vector<pid_t> child_processes(pid_t parent);

class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& home, uint16_t port = 0,
                        std::optional<std::string> model = std::nullopt,
                        std::optional<std::uint64_t> address_space_bytes = std::nullopt);
  ~ServeProcess();
  // Waits until serve.pid names the bound port and /health answers.
  bool wait_serving(std::chrono::milliseconds limit = std::chrono::seconds(60));
  uint16_t port() const { return info_.port; }
  const PidInfo& info() const { return info_; }
  pid_t pid() const { return child_.pid(); }
  platform::ChildProcess& child() { return child_; }
  std::string stderr_text() const;
  // Child processes of the front (the runner), from /proc.
  std::vector<pid_t> children() const;
  // The command line of a process, arguments split.
  static std::vector<std::string> command_line(pid_t pid);
  // A variable of the environment a process was started with (/proc/<pid>/environ).
  static std::optional<std::string> start_environment_value(pid_t pid, std::string_view name);
  // The port of the latest runner that logged it was ready.
  std::optional<uint16_t> latest_runner_port() const;

 private:
  std::filesystem::path home_;
  std::filesystem::path err_path_;
  platform::ChildProcess child_;
  PidInfo info_;
};

std::filesystem::path ardvex_program();

}  // namespace ardvex::serve::testing
