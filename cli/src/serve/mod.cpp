#include "serve/mod.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/common/interrupt.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/common/thread_name.hpp"
#include "serve/admin.hpp"
#include "serve/http/error.hpp"
#include "serve/mod/connection_server.hpp"
#include "serve/mod/cors.hpp"
#include "serve/health_probe.hpp"
#include "serve/mod/host_check.hpp"
#include "serve/http/frame.hpp"
#include "serve/pidfile.hpp"
#include "serve/proxy.hpp"
#include "serve/runner.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kServe = "ardvex::serve";

struct AdminRoute {
  std::string_view method;
  std::string_view path;
};
constexpr auto kAdminRoutes = std::to_array<AdminRoute>({
    {"POST", "/admin/shutdown"},
    {"POST", "/admin/sleep"},
    {"POST", "/admin/load"},
    {"POST", "/admin/rebroadcast"},
    {"GET", "/admin/status"},
    {"GET", "/admin/sched"},
});

void method_not_allowed(const httplib::Request&, httplib::Response& res) {
  res.status = 405;
}

// Answers 405 for the built-in methods a path does not take.
void refuse_other_methods(httplib::Server& server, const std::string& path, std::string_view allowed) {
  if (allowed != "GET") server.Get(path, method_not_allowed);
  if (allowed != "POST") server.Post(path, method_not_allowed);
  server.Put(path, method_not_allowed);
  server.Patch(path, method_not_allowed);
  server.Delete(path, method_not_allowed);
  server.Options(path, method_not_allowed);
}

// The method a fixed (non-/v1) path of the front takes.
std::optional<std::string_view> fixed_route_method(std::string_view path) {
  if (path == "/health") return "GET";
  for (const AdminRoute& r : kAdminRoutes) {
    if (path == r.path) return r.method;
  }
  return std::nullopt;
}

bool method_matches(std::string_view method, std::string_view allowed) {
  return method == allowed || (allowed == "GET" && method == "HEAD");
}

constexpr std::string_view kLengthRequiredText = "此路径的请求体须带 Content-Length";

// Refuses from the head alone a body that the route would otherwise read
// into memory before answering: any body on a GET route, an announced length
// over the limit, and a chunked body where httplib would buffer it whole.
// The POST admin routes other than load read no body but tolerate a small
// one (clients often send "{}"); it is ignored, or relayed as sent. The /v1
// relay and /admin/load count the bytes of what they stream themselves.
httplib::Server::HandlerResponse refuse_unreadable_body(const httplib::Request& req, httplib::Response& res) {
  using Answer = httplib::Server::HandlerResponse;
  const bool chunked = req.has_header("Transfer-Encoding");
  const uint64_t length = req.get_header_value_u64("Content-Length");
  if (!chunked && length == 0) return Answer::Unhandled;
  if (req.path.starts_with("/v1/")) {
    if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE")
      return Answer::Unhandled;
    if (chunked) {
      http::openai_error_response(res, 411, kLengthRequiredText);
      return Answer::Handled;
    }
    if (length <= body_limit_for_path(req.path)) return Answer::Unhandled;
    request_too_large_response(res, body_limit_for_path(req.path));
    return Answer::Handled;
  }
  const auto allowed = fixed_route_method(req.path);
  if (!allowed) {
    res.status = 404;
  } else if (!method_matches(req.method, *allowed)) {
    res.status = 405;
  } else if (req.path == "/admin/load") {
    return Answer::Unhandled;
  } else if (*allowed != "POST") {
    request_too_large_response(res, 0);
  } else if (chunked) {
    http::openai_error_response(res, 411, kLengthRequiredText);
  } else if (length <= kServerDefaultBodyLimit) {
    return Answer::Unhandled;
  } else {
    request_too_large_response(res, kServerDefaultBodyLimit);
  }
  return Answer::Handled;
}

bool is_admin_call(const httplib::Request& req) {
  for (const AdminRoute& r : kAdminRoutes) {
    if (req.path != r.path) continue;
    return req.method == r.method || (r.method == "GET" && req.method == "HEAD");
  }
  return false;
}

}  // namespace

ConnectionLimits front_connection_limits() {
  ConnectionLimits limits;
  limits.min_workers = 8;
  return limits;
}

std::string port_in_use_message(uint16_t port) {
  return fmt::format(
      "端口 {} 已被占用：可能有另一个 ardvex serve 正在运行或正在停止，或被其它程序占用。先 `ardvex serve "
      "status` "
      "复查、`ardvex serve stop` 停掉，或在 config 改 serve_port 后重试",
      port);
}

void build_front_router(httplib::Server& server, std::shared_ptr<const FrontState> state) {
  const std::string v1 = R"(/v1/.*)";
  http::install_request_log(server);
  // Host and body are judged from the head, before any body is read.
  auto gate = [state](const httplib::Request& req, httplib::Response& res) {
    if (!request_host_allowed(req, state->expose_lan)) {
      host_refused_response(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (answer_local_preflight(req, res, state->expose_lan)) return httplib::Server::HandlerResponse::Handled;
    return refuse_unreadable_body(req, res);
  };
  server.set_pre_routing_handler(gate);
  server.set_post_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    add_local_origin_headers(req, res, state->expose_lan);
  });
  // A client that waits for "100 Continue" gets the refusal instead.
  server.set_expect_100_continue_handler([gate](const httplib::Request& req, httplib::Response& res) {
    return gate(req, res) == httplib::Server::HandlerResponse::Handled ? res.status : 100;
  });
  // Keys and tokens are checked before any request body is read.
  server.set_pre_request_handler([state](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/v1/")) {
      if (!api_key_accepted(req, state->api_key)) {
        api_key_refused_response(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (is_admin_call(req) && !check_admin_token_header(state->admin_token, req)) {
      admin_token_forbidden_response(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto relay = [state](const httplib::Request& req, httplib::Response& res) {
    proxy_to_runner(*state->runner, req, res, buffered_body(req));
  };
  auto relay_streamed = [state](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    proxy_to_runner(*state->runner, req, res, streamed_body(req, reader));
  };
  server.Get(v1, relay);
  server.Options(v1, relay);
  server.Post(v1, relay_streamed);
  server.Put(v1, relay_streamed);
  server.Patch(v1, relay_streamed);
  server.Delete(v1, relay_streamed);

  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kHealthBody), "application/json");
  });
  refuse_other_methods(server, "/health", "GET");

  server.Post("/admin/shutdown", [state](const httplib::Request&, httplib::Response& res) {
    admin_shutdown_route(*state, res);
  });
  server.Post("/admin/sleep", [state](const httplib::Request& req, httplib::Response& res) {
    admin_sleep_route(*state, req, res);
  });
  server.Post("/admin/load",
              [state](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) { admin_load_route(*state, req, res, reader); });
  server.Post("/admin/rebroadcast", [state](const httplib::Request&, httplib::Response& res) {
    admin_rebroadcast_route(*state, res);
  });
  server.Get("/admin/status", [state](const httplib::Request& req, httplib::Response& res) {
    admin_status_route(*state, req, res);
  });
  server.Get("/admin/sched", [state](const httplib::Request& req, httplib::Response& res) {
    admin_sched_route(*state, req, res);
  });
  for (const AdminRoute& r : kAdminRoutes) refuse_other_methods(server, std::string(r.path), r.method);

  // The relay enforces the per-path limits itself.
  server.set_payload_max_length(kDiarizeBodyLimit + 1);
}

ServeResult<> run_front_server(uint16_t port, const std::string& admin_token,
                               std::shared_ptr<RunnerHandle> runner,
                               const std::function<void(uint16_t)>& on_bound) {
  if (!wait_runner_ready(*runner, scaled_serve_interval(kReadyWaitLimit))) {
    shutdown_runner(*runner);
    return serve_fail(runner_never_healthy_text());
  }
  platform::InterruptWatch& interrupts = platform::InterruptWatch::install();

  std::string api_key;
  if (auto config = load_config()) {
    api_key = resolve_server_api_key(*config);
  } else {
    log::warn(kServe,
              "读取配置失败，/v1/* 鉴权降级到默认密钥（若设过专属 key，需修好配置并重启才恢复专属）: " +
                  config.error().context);
    api_key = std::string(fallback_api_key());
  }
  bool expose_lan = false;
  if (auto config = load_config()) {
    expose_lan = config->expose_lan;
  } else {
    log::warn(kServe, fmt::format("读取配置失败，局域网暴露降级为「仅本机」（fail-safe，不误暴露）: {}",
                                  config.error().context));
  }
  std::string profile = current_profile_name().value_or(std::string(kDefaultProfileName));

  ConnectionServer server(front_connection_limits());
  server.set_socket_options([](int fd) { platform::set_listen_socket_options(fd); });

  const std::string host = expose_lan ? "0.0.0.0" : "127.0.0.1";
  uint16_t bound = port;
  errno = 0;
  if (port == 0) {
    const int chosen = server.bind_to_any_port(host);
    if (chosen > 0)
      bound = static_cast<uint16_t>(chosen);
    else
      bound = 0;
  } else if (!server.bind_to_port(host, port)) {
    bound = 0;
  }
  if (bound == 0) {
    const int err = errno;
    shutdown_runner(*runner);
    if (err == EADDRINUSE) return serve_fail(port_in_use_message(port));
    return serve_fail(err != 0 ? std::string(std::strerror(err))
                               : std::string("could not resolve to any address"));
  }

  auto state = std::make_shared<FrontState>();
  state->admin_token = admin_token;
  state->api_key = api_key;
  state->profile = profile;
  state->runner = runner;
  state->shutdown = [&interrupts] { interrupts.request_wake(); };
  state->port = bound;
  state->expose_lan = expose_lan;
  build_front_router(server, state);

  if (on_bound) on_bound(bound);
  log::info(kServe, fmt::format("ardvex serve 监听 http://{}:{}（瘦反代 → runner 推理子进程，llama.cpp）",
                                host, bound));

  if (auto config = load_config(); config && config->allow_local_access) {
    if (auto written = write_endpoint_file(bound, api_key, expose_lan, profile); !written) {
      log::warn(
          kServe,
          fmt::format("写引擎握手端点失败（mirelle 将无法零配置发现，可 `ardvex engine status` 复查）: {}",
                      written.error().context));
    }
  } else {
    remove_endpoint_file();
  }

  std::atomic<bool> server_ended{false};
  std::thread signal_thread([&] {
    platform::set_thread_name("front-shutdown");
    const platform::WakeCause cause = interrupts.wait();
    if (server_ended) return;
    log::info(kServe, cause == platform::WakeCause::Interrupt ? "收到 Ctrl+C，优雅退出"
                                                              : "收到停服信号（admin），优雅退出");
    shutdown_runner(*runner);
    spawn_shutdown_watchdog_thread();
    server.stop();
  });
  const bool served = server.serve();
  server_ended = true;
  interrupts.request_wake();
  signal_thread.join();
  shutdown_runner(*runner);
  if (!served) return serve_fail("HTTP 服务异常结束");
  return {};
}

ServeResult<> run_serve_command(uint16_t port, const std::optional<std::string>& model,
                                const ServeStartSteps& steps) {
  if (steps.check_store_format) {
    if (auto ok = steps.check_store_format(); !ok) return ok;
  }
  // Installed first, so a Ctrl+C during the start still ends in the cleanup.
  platform::InterruptWatch::install();
  const std::string token = generate_random_hex_id();
  auto pidfile = write_serve_pidfile(port, token);
  if (!pidfile) return std::unexpected(pidfile.error());

  ServeResult<> result;
  {
    if (steps.recover_relocations) steps.recover_relocations();
    if (steps.reclaim_stale_downloads) steps.reclaim_stale_downloads();
    if (steps.spawn_maintenance_threads) steps.spawn_maintenance_threads();
    log::info(kServe, "正在启动推理子进程（runner）…");
    auto runner = spawn_runner_supervisor(model);
    if (!runner) {
      result = std::unexpected(runner.error());
    } else {
      result = run_front_server(port, token, *runner, [&](uint16_t bound) {
        if (bound == pidfile->info().port) return;
        if (auto updated = pidfile->set_port(bound); !updated) {
          log::warn(kServe,
                    fmt::format("{}: {}", updated.error().message,
                                updated.error().causes.empty() ? "" : updated.error().causes.front()));
        }
      });
    }
  }
  remove_pidfile_if_owned(platform::current_pid());
  remove_endpoint_file_if_owned(platform::current_pid());
  return result;
}

}  // namespace ardvex::serve
