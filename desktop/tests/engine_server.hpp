// A real `ardvex serve` on a free loopback port with the tiny chat model, in
// the caller's private HOME; stopped and waited for when dropped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/engine_health.hpp"
#include "support.hpp"

namespace ardvex::desktop::testing {

class EngineServer {
 public:
  explicit EngineServer(const ardvex::testing::TempHome& home) : home_(home) {
    platform::SpawnOptions options;
    options.program = built_cli_program();
    options.args = {"serve", "--port", "0", "--model", ardvex::testing::tiny_chat_model().string()};
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home.path() / "serve.log";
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
