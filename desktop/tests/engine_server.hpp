// A real `ardvex serve` on a free loopback port, in the caller's private
// HOME, with the tiny chat model loaded or, given no model, loading the one
// each request names; stopped and waited for when dropped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "app/engine_status.hpp"
#include "app/update_frame.hpp"
#include "serve/engine_health.hpp"
#include "support.hpp"

namespace ardvex::desktop::testing {

// Configures the private HOME's engine on a loopback port no parallel test
// takes, with the memory guard off (the machine's free memory is not under
// test); the port, 0 when none was free or the configuration was not written.
inline std::uint16_t configure_engine_port() {
  Config config = default_config();
  config.memory_guard = "off";
  config.serve_port = ardvex::testing::unused_loopback_port();
  if (config.serve_port == 0 || !save_config(config)) return 0;
  return config.serve_port;
}

// Asks the window for a status read and waits until one has named this
// profile's engine as its own: only then are requests sent to it.
inline bool wait_until_engine_is_own(UpdateFrame& frame) {
  frame.update([](Frame& f) { spawn_refresh_engine_status(f); });
  return wait_until([&frame] { return frame.state().engine.engine_reachable; }, std::chrono::seconds(60));
}

// The tiny test models gain nothing from more threads, and on a loaded
// machine a step that waits for one of each logical processor's threads
// waits longest: the engine's time would follow the machine's load.
inline constexpr const char* kInferenceThreadsVariable = "ARDVEX_INFERENCE_THREADS";
inline constexpr const char* kInferenceThreads = "2";

class EngineServer {
 public:
  // Port 0: the system chooses.
  explicit EngineServer(const ardvex::testing::TempHome& home,
                        std::optional<std::string> model = ardvex::testing::tiny_chat_model().string(),
                        std::uint16_t port = 0)
      : home_(home) {
    platform::SpawnOptions options;
    options.program = built_cli_program();
    options.args = {"serve", "--port", std::to_string(port)};
    if (model) options.args.insert(options.args.end(), {"--model", *model});
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home.path() / "serve.log";
    options.env[kInferenceThreadsVariable] = kInferenceThreads;
    auto child = platform::ChildProcess::spawn(options);
    if (child) child_ = std::move(*child);
  }
  // `serve --port <port>` with no model: the engine commands of the desktop
  // reach it through the configured port.
  EngineServer(const ardvex::testing::TempHome& home, std::uint16_t port) : home_(home) {
    platform::SpawnOptions options;
    options.program = built_cli_program();
    options.args = {"serve", "--port", std::to_string(port)};
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home.path() / "serve.log";
    options.env[kInferenceThreadsVariable] = kInferenceThreads;
    auto child = platform::ChildProcess::spawn(options);
    if (child) child_ = std::move(*child);
  }
  ~EngineServer() { stop(); }
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;

  // The bound port once serve.pid names it, nothing when it never does.
  std::optional<std::uint16_t> wait_for_port() {
    for (int i = 0; i < 600 && child_; ++i) {
      std::ifstream in(home_.data_root() / "serve.pid");
      const auto pid_file = nlohmann::json::parse(in, nullptr, false);
      if (pid_file.is_object() && pid_file.value("port", 0) > 0) {
        const auto port = static_cast<std::uint16_t>(pid_file.value("port", 0));
        http::Session session(http::AgentSettings{});
        if (session.get_text(http::Request{.url = engine_url(port, "/health")})) return port;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The server's process id; 0 once stopped.
  int pid() const { return child_ ? child_->pid() : 0; }

  void stop() {
    if (!child_) return;
    child_->terminate();
    child_->wait();
    child_.reset();
  }

 private:
  const ardvex::testing::TempHome& home_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace ardvex::desktop::testing
