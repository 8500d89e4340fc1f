#include "serve/runner/handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "ardvex/common/endpoint.hpp"
#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/common/thread_name.hpp"
#include "serve/health_probe.hpp"
#include "serve/pidfile.hpp"
#include "serve/runner/secret.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kInfer = "ardvex::infer";
constexpr std::chrono::milliseconds kPollPause{200};
constexpr uint32_t kWedgeFailures = 15;
constexpr std::chrono::seconds kDeathWindow{60};
constexpr size_t kDegradedEarlierDeaths = 5;

using Clock = std::chrono::steady_clock;

// The one value the handshake thread hands over: a port, or "closed".
struct PortSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<uint16_t> port;
  bool closed = false;

  void put(uint16_t p) {
    std::lock_guard lock(mu);
    if (!port) port = p;
    cv.notify_all();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
  std::optional<uint16_t> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return port.has_value() || closed; });
    return port;
  }
};

// Reads lines until the ready line, then drains the pipe to its end so the
// runner can never block on a full pipe.
void read_runner_handshake(platform::UniqueFd pipe, std::shared_ptr<PortSlot> slot) {
  platform::set_thread_name("runner-handshake");
  std::string pending;
  bool sent = false;
  char buf[4096];
  for (;;) {
    auto n = platform::tcp_read_some(pipe, buf, sizeof buf);
    if (!n || *n == 0) break;
    if (sent) continue;
    pending.append(buf, *n);
    size_t nl;
    while (!sent && (nl = pending.find('\n')) != std::string::npos) {
      if (auto port = parse_runner_ready_line(std::string_view(pending).substr(0, nl))) {
        slot->put(*port);
        sent = true;
      }
      pending.erase(0, nl + 1);
    }
    if (pending.size() > 1 << 16) pending.clear();
  }
  slot->close();
}

// Runs `body` on a detached thread; false when no thread could be started.
template <class F>
bool start_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void supervise_runner_child(std::weak_ptr<RunnerHandle> weak) {
  platform::set_thread_name("runner-supervisor");
  uint32_t failures = 0;
  std::deque<Clock::time_point> deaths;
  const auto prune = [&](Clock::time_point now) {
    while (!deaths.empty() && now - deaths.front() >= kDeathWindow) deaths.pop_front();
  };
  for (;;) {
    auto handle = weak.lock();
    if (!handle || handle->stopping) return;
    bool alive = false;
    {
      std::lock_guard lock(handle->child_mu);
      if (handle->child) {
        auto status = handle->child->try_wait();
        if (status && !status->has_value()) {
          alive = true;
        } else {
          handle->child.reset();
        }
      }
    }
    if (alive) {
      const uint16_t port = handle->port.load();
      const std::string secret = handle->secret;
      handle.reset();  // no strong reference while probing or pausing
      const bool healthy = probe_runner_control(port, secret);
      if (healthy) {
        if (auto h = weak.lock(); h && h->degraded) {
          prune(Clock::now());
          if (deaths.empty()) h->degraded = false;
        }
        failures = 0;
        std::this_thread::sleep_for(scaled_serve_interval(kPollPause));
        continue;
      }
      if (failures < UINT32_MAX) ++failures;
      if (failures < kWedgeFailures) {
        std::this_thread::sleep_for(scaled_serve_interval(kPollPause));
        continue;
      }
      log::error(kInfer, fmt::format("runner 进程存活但 /health 连续 {} 次无响应，判定楔死 → 强杀重启",
                                     kWedgeFailures));
      auto h = weak.lock();
      if (!h) return;
      std::optional<platform::ChildProcess> wedged;
      {
        std::lock_guard lock(h->child_mu);
        wedged = std::move(h->child);
        h->child.reset();
      }
      if (wedged) {
        wedged->kill();
        auto reaper = std::make_shared<platform::ChildProcess>(std::move(*wedged));
        if (!start_detached([reaper] {
              platform::set_thread_name("runner-wedge-reaper");
              reaper->wait();
            })) {
          log::warn(kInfer, "无法起 wedge-reaper 线程；已 kill 的 runner 僵尸待进程退出回收");
        }
      }
      continue;
    }

    if (handle->stopping) return;
    const auto now = Clock::now();
    prune(now);
    const size_t earlier = deaths.size();
    deaths.push_back(now);
    if (earlier >= kDegradedEarlierDeaths) {
      handle->degraded = true;
      log::error(kInfer,
                 fmt::format(
                     "runner 在 {}s 内反复不可用（崩溃或楔死）{} 次（疑单模型在本机不稳定），限速重启并起空载"
                     "避免重载出问题模型；serve 仍在运行、其它能力可用，建议排查后 `ardvex serve restart`",
                     kDeathWindow.count(), earlier + 1));
    }
    log::warn(kInfer, "runner 子进程未存活，(重)启动中（隔离目标：GPU 崩只崩 runner，serve 存活）");
    // A runner that died twice within the window comes back empty, unless the
    // model was loaded successfully after the earlier deaths.
    const auto loaded_at = handle->start_model_loaded_at();
    const size_t earlier_since_load = static_cast<size_t>(
        std::count_if(deaths.begin(), deaths.end() - 1, [&](Clock::time_point t) { return t > loaded_at; }));
    const bool with_model = earlier_since_load == 0 && earlier < kDegradedEarlierDeaths;
    const std::optional<std::string> model = with_model ? handle->start_model() : std::nullopt;
    const std::string secret = handle->secret;
    handle.reset();
    if (earlier >= kDegradedEarlierDeaths) std::this_thread::sleep_for(scaled_serve_interval(std::chrono::seconds(3)));
    if (auto h = weak.lock(); !h || h->stopping) return;

    auto started = spawn_runner_child(model, secret);
    if (!started) {
      log::error(kInfer, fmt::format("respawn runner 失败: {}；稍后重试", started.error().message));
      std::this_thread::sleep_for(scaled_serve_interval(std::chrono::seconds(2)));
      failures = 0;
      continue;
    }
    auto h = weak.lock();
    if (!h) {
      started->child.kill();
      started->child.wait();
      return;
    }
    {
      std::lock_guard lock(h->child_mu);
      if (h->stopping) {
        started->child.kill();
        started->child.wait();
        return;
      }
      h->port = started->port;
      h->child = std::move(started->child);
    }
    // The new runner may have been given the old one's port number.
    h->connections->clear();
    log::info(kInfer, "runner 已 respawn", {{"port", std::to_string(started->port)}});
    failures = 0;
  }
}

}  // namespace

std::chrono::milliseconds scaled_serve_interval(std::chrono::milliseconds interval) {
  return platform::env_scaled(kServeTimeScaleEnv, interval);
}

std::string runner_never_healthy_text() {
  const auto limit = scaled_serve_interval(kReadyWaitLimit);
  return fmt::format("引擎启动异常（{}s 未就绪），请重启后重试。", (limit.count() + 999) / 1000);
}

RunnerHandle::~RunnerHandle() {
  shutdown_runner(*this);
}

std::optional<std::string> RunnerHandle::start_model() const {
  std::lock_guard lock(model_mu);
  return start_model_value;
}

void RunnerHandle::set_start_model(std::optional<std::string> model) {
  std::lock_guard lock(model_mu);
  start_model_value = std::move(model);
}

void RunnerHandle::note_start_model_loaded() {
  std::lock_guard lock(model_mu);
  start_model_loaded = Clock::now();
}

Clock::time_point RunnerHandle::start_model_loaded_at() const {
  std::lock_guard lock(model_mu);
  return start_model_loaded;
}

std::optional<uint16_t> parse_runner_ready_line(std::string_view line) {
  if (!line.starts_with(kRunnerReadyPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kRunnerReadyPrefix.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  const nlohmann::json j = nlohmann::json::parse(rest, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto it = j.find("port");
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  const uint64_t port = it->get<uint64_t>();
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::vector<std::string> runner_arguments(const std::optional<std::string>& model) {
  std::vector<std::string> args{"__runner"};
  if (model) {
    args.emplace_back("--model");
    args.push_back(*model);
  }
  return args;
}

ServeResult<StartedRunner> spawn_runner_child(const std::optional<std::string>& model,
                                              const std::string& secret) {
  auto exe = platform::current_executable();
  if (!exe) return serve_fail(fmt::format("启动引擎失败: {}", exe.error().message()));
  platform::SpawnOptions options;
  options.program = *exe;
  options.args = runner_arguments(model);
  options.env[kParentPidEnv] = std::to_string(platform::current_pid());
  options.env[kRunnerSecretEnv] = secret;
  options.stdin_mode = platform::StdStream::Null;
  options.stdout_mode = platform::StdStream::Pipe;
  options.stderr_mode = platform::StdStream::Inherit;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return serve_fail(fmt::format("启动推理进程失败: {}", child.error().message()));
  platform::UniqueFd out = child->take_stdout();
  if (!out.valid()) return serve_fail("启动引擎失败（进程通信异常）");

  auto slot = std::make_shared<PortSlot>();
  auto pipe = std::make_shared<platform::UniqueFd>(std::move(out));
  if (!start_detached([pipe, slot] { read_runner_handshake(std::move(*pipe), slot); })) slot->close();
  const auto port = slot->wait(kHandshakeLimit);
  if (!port) {
    child->kill();
    child->wait();
    return serve_fail(fmt::format("引擎启动超时（{}s 未就绪），请重启后重试。", kHandshakeLimit.count()));
  }
  return StartedRunner{std::move(*child), *port};
}

ServeResult<std::shared_ptr<RunnerHandle>> spawn_runner_supervisor(const std::optional<std::string>& model) {
  std::string secret = generate_runner_secret();
  auto started = spawn_runner_child(model, secret);
  if (!started) return std::unexpected(started.error());
  auto handle = std::make_shared<RunnerHandle>();
  handle->secret = std::move(secret);
  handle->set_start_model(model);
  handle->port = started->port;
  handle->child = std::move(started->child);
  std::weak_ptr<RunnerHandle> weak = handle;
  start_detached([weak] { supervise_runner_child(weak); });
  return handle;
}

void shutdown_runner(RunnerHandle& handle) {
  handle.stopping = true;
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(handle.child_mu);
    child = std::move(handle.child);
    handle.child.reset();
  }
  if (child) {
    child->kill();
    child->wait();
  }
}

bool probe_runner_health(uint16_t port, std::string_view secret) {
  return probe_health(port, {std::chrono::milliseconds(500), std::chrono::milliseconds(800), true}, secret);
}

bool wait_runner_ready(const RunnerHandle& handle, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (probe_runner_health(handle.port.load(), handle.secret)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void spawn_shutdown_watchdog_thread() {
  start_detached([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    log::warn("ardvex::serve", "优雅停服超时，强制退出释放端口");
    // Possibly after the lock is let go and a new front has started.
    remove_pidfile_if_owned(platform::current_pid());
    remove_endpoint_file_if_owned(platform::current_pid());
    std::_Exit(0);
  });
}

}  // namespace ardvex::serve
