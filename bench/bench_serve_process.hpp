// `ardvex serve --model FILE` as a child process for the benchmarks that
// measure requests through a real server: a HOME of its own, a port it
// chooses, four inference threads unless ARDVEX_INFERENCE_THREADS says
// otherwise, and no way to the network.
#pragma once

#include <cpp-httplib/httplib.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "serve/pidfile.hpp"

namespace ardvex::bench {

namespace fs = std::filesystem;

[[noreturn]] inline void fail(std::string_view program, const std::string& why) {
  fmt::print(stderr, "{}: {}\n", program, why);
  std::exit(1);
}

// The `ardvex` beside the running benchmark, or ARDVEX_BIN to measure another build.
inline fs::path ardvex_program() {
  const char* other = std::getenv("ARDVEX_BIN");
  return other != nullptr && *other != '\0' ? fs::path(other)
                                            : fs::read_symlink("/proc/self/exe").parent_path() / "ardvex";
}

struct ServeProcess {
  fs::path home;
  platform::ChildProcess child;
  uint16_t port = 0;

  ServeProcess(std::string_view bench, const fs::path& program, const fs::path& model) {
    using Clock = std::chrono::steady_clock;
    std::string dir = (fs::temp_directory_path() / "ardvex-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fail(bench, "no temporary HOME");
    home = dir;
    platform::SpawnOptions options;
    options.program = program;
    options.args = {"serve", "--port", "0", "--model", model.string()};
    options.env["HOME"] = home.string();
    options.env["ARDVEX_PARENT_PID"] = std::nullopt;
    // All cores by default, which a shared machine turns into noise.
    if (std::getenv("ARDVEX_INFERENCE_THREADS") == nullptr) options.env["ARDVEX_INFERENCE_THREADS"] = "4";
    // Nothing here may reach the network.
    for (const char* name :
         {"ARDVEX_HF_ENDPOINT", "ARDVEX_HF_MIRROR", "ARDVEX_MODELSCOPE_API", "ARDVEX_CLOUD_URL"}) {
      options.env[name] = "http://127.0.0.1:9";
    }
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home / "serve.log";
    auto spawned = platform::ChildProcess::spawn(options);
    if (!spawned) fail(bench, "cannot start " + program.string());
    child = std::move(*spawned);
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      if (auto info = serve::read_pidinfo_at(home / ".ardvex"); info && info->port != 0) {
        httplib::Client probe("127.0.0.1", info->port);
        if (auto res = probe.Get("/health"); res && res->status == 200) {
          port = info->port;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail(bench, "the server did not start; see " + (home / "serve.log").string());
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;
  ~ServeProcess() {
    ::kill(child.pid(), SIGINT);
    child.wait();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

}  // namespace ardvex::bench
