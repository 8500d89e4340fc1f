// The secret that the front and its runner share, so that only the front
// can use the runner's loopback port (which any local process can reach).
// The front makes a new one per serve run and hands it to every runner it
// starts through the environment, never the command line; the runner takes
// it out of its own environment at start, so nothing the runner starts
// inherits it, and refuses every request that does not carry it. It is
// never logged and never written to a file.
#pragma once

#include <cpp-httplib/httplib.h>

#include <string>
#include <string_view>

#include "serve/error.hpp"

namespace ardvex::serve {

inline constexpr const char* kRunnerSecretEnv = "ARDVEX_RUNNER_SECRET";
inline constexpr std::string_view kRunnerSecretHeader = "X-Ardvex-Runner-Secret";
inline constexpr std::string_view kRunnerSecretMissingText =
    "runner 未拿到共享密钥（ARDVEX_RUNNER_SECRET），只能由 ardvex serve 启动";
inline constexpr std::string_view kRunnerSecretRefusedText =
    "runner 只接受所属 ardvex serve 前端的请求（共享密钥缺失或不符）";

// 32 lower-case hex characters from the kernel's random source.
std::string generate_runner_secret();

// Reads the secret and removes it from this process's environment; fails
// when it is missing, empty or not visible ASCII (it travels in a header).
ServeResult<std::string> take_runner_secret();

// The request's first secret header equals `secret` (constant time).
bool runner_secret_accepted(const httplib::Request& req, std::string_view secret);
// 403 with the flat body {"error":"…"}.
void runner_secret_refused_response(httplib::Response& res);

}  // namespace ardvex::serve
