#include "serve_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/health_probe.hpp"
#include "serve/mod.hpp"

namespace ardvex::serve::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

ServerThread::ServerThread(const std::function<void(httplib::Server&)>& setup, ConnectionLimits limits)
    : server_(limits) {
  setup(server_);
  // Listening from here on: connections wait in the backlog until serve() runs.
  port_ = static_cast<uint16_t>(server_.bind_to_any_port("127.0.0.1"));
  thread_ = std::thread([this] { server_.serve(); });
}

ServerThread::~ServerThread() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

FrontUnderTest::FrontUnderTest(uint16_t runner_port, std::string api_key, std::string token) {
  runner = std::make_shared<RunnerHandle>();
  runner->secret = std::string(kStandInRunnerSecret);
  runner->port = runner_port;
  state = std::make_shared<FrontState>();
  state->admin_token = std::move(token);
  state->api_key = std::move(api_key);
  state->profile = "default";
  state->runner = runner;
  state->shutdown = [this] { ++shutdowns; };
  state->expose_lan = false;
  server = std::make_unique<ServerThread>([this](httplib::Server& s) { build_front_router(s, state); });
  state->port = server->port();
}

httplib::Client FrontUnderTest::client() const {
  httplib::Client c("127.0.0.1", server->port());
  c.set_read_timeout(std::chrono::seconds(60));
  return c;
}

uint16_t unused_port() {
  return ardvex::testing::unused_loopback_port();
}

int bind_loopback(uint16_t& port, int backlog) {
  port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string raw_exchange(uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
      answer.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::filesystem::path ardvex_program() {
  return ardvex::testing::test_bin_dir() / "ardvex";
}

ServeProcess::ServeProcess(const std::filesystem::path& home, uint16_t port, std::optional<std::string> model,
                           std::optional<std::uint64_t> address_space_bytes)
    : home_(home), err_path_(home / "serve-stderr.txt") {
  platform::SpawnOptions options;
  options.program = ardvex_program();
  options.args = {"serve", "--port", std::to_string(port)};
  if (address_space_bytes) {
    // prlimit sets the cap and then runs the program in its own place.
    options.args.insert(options.args.begin(), options.program.string());
    options.args.insert(options.args.begin(), "--as=" + std::to_string(*address_space_bytes));
    options.program = "/usr/bin/prlimit";
  }
  if (model) {
    options.args.push_back("--model");
    options.args.push_back(*model);
  }
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = err_path_;
  options.env["HOME"] = home.string();
  options.env["ARDVEX_PARENT_PID"] = std::nullopt;
  options.stdout_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (child) child_ = std::move(*child);
}

ServeProcess::~ServeProcess() {
  if (child_.pid() > 0) {
    const std::vector<pid_t> kids = children();
    child_.kill();
    child_.wait();
    for (pid_t k : kids) ::kill(k, SIGKILL);
  }
}

bool ServeProcess::wait_serving(std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        auto info = read_pidinfo_at(home_ / ".ardvex");
        if (!info || info->port == 0 || info->pid != static_cast<uint32_t>(child_.pid())) return false;
        if (!probe_serve_port_control(info->port)) return false;
        info_ = *info;
        return true;
      },
      limit);
}

std::string ServeProcess::stderr_text() const {
  std::ifstream in(err_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(parent) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "children");
    pid_t p;
    while (in >> p) out.push_back(p);
  }
  return out;
}

std::vector<pid_t> ServeProcess::children() const {
  return child_processes(child_.pid());
}

std::vector<std::string> ServeProcess::command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

std::optional<std::string> ServeProcess::start_environment_value(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string prefix = std::string(name) + "=";
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<uint16_t> ServeProcess::latest_runner_port() const {
  const std::string text = stderr_text();
  const size_t line = text.rfind("runner 就绪");
  if (line == std::string::npos) return std::nullopt;
  const size_t field = text.find("port=", line);
  if (field == std::string::npos) return std::nullopt;
  const int port = std::atoi(text.c_str() + field + 5);
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

}  // namespace ardvex::serve::testing
