#include "serve/runner.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/interrupt.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/common/thread_name.hpp"
#include "ardvex/records/record_io.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "serve/health_probe.hpp"
#include "serve/http/frame.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/mod/connection_server.hpp"
#include "serve/proxy.hpp"
#include "serve/runner/handle.hpp"
#include "serve/runner/secret.hpp"
#include "serve/runner/upload_route.hpp"
#include "serve/worker/messages.hpp"
#include "serve/worker/queue.hpp"
#include "serve/stop_signal.hpp"
#include "serve/worker/state.hpp"
#include "serve/worker/wedge_watch.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kRunnerTarget = "ardvex::serve::runner";
constexpr std::string_view kInfer = "ardvex::infer";
constexpr uint64_t k25MiB = 26214400;
constexpr uint64_t k512MiB = 536870912;
constexpr std::string_view kWorkerUnavailableBody = R"({"error":"推理线程不可用"})";

constexpr auto kApiRoutes = std::to_array<RunnerRoute>({
    {"GET", "/v1/models", std::nullopt},
    {"GET", kModelByIdPath, std::nullopt},
    {"GET", "/v1/abilities", std::nullopt},
    {"POST", "/v1/chat/completions", k25MiB},
    // 1,000,000 token ids or characters (as \u escapes) fit.
    {"POST", "/v1/embeddings", k25MiB},
    {"POST", "/v1/audio/transcriptions", k25MiB},
    {"POST", "/v1/ocr", k25MiB},
    {"POST", "/v1/diarize", k512MiB, true},
    {"POST", "/v1/messages", k25MiB},
    {"POST", "/v1/messages/count_tokens", k25MiB},
    {"POST", "/v1/responses", k25MiB},
    {"GET", kResponseByIdPath, std::nullopt},
    {"DELETE", kResponseByIdPath, std::nullopt},
    {"GET", kResponseInputItemsPath, std::nullopt},
});

// A parsed multipart request keeps its parts in the form and leaves the body
// text empty, so the route's limit counts both.
uint64_t request_payload_bytes(const httplib::Request& req) {
  uint64_t total = req.body.size();
  for (const auto& [name, field] : req.form.fields) total += field.content.size();
  for (const auto& [name, file] : req.form.files) total += file.content.size();
  return total;
}

std::string handler_key(std::string_view method, std::string_view path) {
  return fmt::format("{} {}", method, path);
}

void json_reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // nlohmann::json keeps keys sorted; the record writer escapes a model path
  // that is not UTF-8 instead of failing on it.
  res.set_content(records::write_record_compact(body), "application/json");
}

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(resolution::model_display_name(*s)) : nlohmann::json(nullptr);
}

void admin_sched(httplib::Response& res) {
  const SchedState s = snapshot_worker_schedule();
  nlohmann::json current = nullptr;
  if (s.job) {
    current = {
        {"ability", s.job->kind}, {"model", optional_text(s.job->model)}, {"since_ms", s.job->started_ms}};
  }
  json_reply(res, 200,
             {{"current", current},
              {"loading", optional_text(s.loading)},
              {"queue_len", s.queue_len},
              {"running", true}});
}

void admin_status(httplib::Response& res, const RunnerServices& services) {
  const bool cpu_only = services.inference_is_cpu_only ? services.inference_is_cpu_only() : true;
  const RunnerStatus status =
      snapshot_loaded_model_status().value_or(RunnerStatus{std::nullopt, std::nullopt, cpu_only});
  nlohmann::json gpu = nullptr;
  if (auto cache = load_gpu_discovery_cache()) {
    auto parsed = records::parse_record_text<nlohmann::json>(gpu_discovery_to_json(*cache));
    if (parsed) gpu = std::move(*parsed);
  }
  nlohmann::json load_error = nullptr;
  if (!status.model && services.last_load_error) {
    if (auto err = services.last_load_error()) {
      load_error = {{"model", err->model},
                    {"error", friendly_backend_error_message(err->error)},
                    {"at_ms", err->at_ms}};
    }
  }
  json_reply(res, 200,
             {{"backend", status.engine ? nlohmann::json(*status.engine) : nlohmann::json(nullptr)},
              {"gpu", gpu},
              {"load_error", load_error},
              {"loaded", optional_text(status.model)},
              {"loading", optional_text(snapshot_worker_schedule().loading)},
              {"on_cpu", status.on_cpu},
              {"running", true}});
}

void worker_unavailable(httplib::Response& res) {
  res.status = 503;
  res.set_content(std::string(kWorkerUnavailableBody), "application/json");
}

// Unloads the resident model once per stretch of `minutes` without a job;
// the worker stamps the activity time.
void run_idle_unload(StopSignal& stop, uint32_t minutes, std::shared_ptr<RunnerShared> shared,
                     RunnerWorker& worker) {
  std::optional<uint64_t> unloaded_at_activity;
  while (stop.sleep_for(std::chrono::seconds(30))) {
    const uint64_t last = shared->last_activity_ms.load();
    if (unloaded_at_activity == last || !shared->loaded.get()) continue;
    if (!idle_unload_due(last, now_unix_millis(), minutes)) continue;
    if (!worker.queue_unload()) return;
    unloaded_at_activity = last;
    log::info(kInfer, std::string(kIdleUnloadMessage), {{"idle_min", std::to_string(minutes)}});
  }
}

// Every 30 s, or every ARDVEX_MEMORY_SAMPLE_MS milliseconds.
void run_memory_sampler(StopSignal& stop, std::shared_ptr<RunnerShared> shared,
                        const std::function<void(const std::string&, uint32_t)>& sample) {
  const uint32_t pid = platform::current_pid();
  const auto interval = platform::env_milliseconds("ARDVEX_MEMORY_SAMPLE_MS", std::chrono::seconds(30),
                                                   std::chrono::milliseconds(1));
  while (stop.sleep_for(interval)) {
    if (auto model = shared->loaded.get()) sample(*model, pid);
  }
}

// Joins the worker on "runner-teardown-join", waiting at most 10 s.
void join_worker_with_timeout(std::unique_ptr<RunnerWorker> worker) {
  constexpr int kLimitSecs = 10;
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = done->get_future();
  std::shared_ptr<RunnerWorker> shared_worker(std::move(worker));
  try {
    std::thread([shared_worker, done] {
      platform::set_thread_name("runner-teardown-join");
      done->set_value(shared_worker->join());
    }).detach();
  } catch (const std::system_error&) {
    log::warn(kRunnerTarget, "无法起 teardown-join 线程，跳过 worker 收尾（进程退出时由 OS 回收后端资源）");
    return;
  }
  if (result.wait_for(std::chrono::seconds(kLimitSecs)) != std::future_status::ready) {
    log::warn(kRunnerTarget,
              fmt::format(
                  "推理线程未能在 {}s 内收尾（worker 可能卡在不可中断的加载/推理）；放弃优雅收尾、进程退出，"
                  "后端资源由 OS 回收（serve 监管随即 respawn）",
                  kLimitSecs));
    return;
  }
  if (auto panic = result.get()) log::error(kRunnerTarget, "推理线程异常退出（panic）: " + *panic);
}

// With ARDVEX_PARENT_PID naming our parent, end together with it.
ServeResult<> follow_parent() {
  auto raw = platform::env_value(kParentPidEnv);
  if (!raw) return {};
  std::string_view text = *raw;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  char* end = nullptr;
  const std::string digits(text);
  const long pid = std::strtol(digits.c_str(), &end, 10);
  if (digits.empty() || end == nullptr || *end != '\0' || pid <= 0) return {};
  if (!platform::end_with_parent(static_cast<pid_t>(pid))) {
    return serve_fail(fmt::format("父进程 {} 已退出，runner 不再启动", pid));
  }
  return {};
}

}  // namespace

std::span<const RunnerRoute> runner_api_routes() {
  return kApiRoutes;
}

uint64_t runner_body_limit(std::string_view method, std::string_view path) {
  for (const RunnerRoute& r : kApiRoutes) {
    if (r.method == method && r.path == path) return r.body_limit.value_or(kServerDefaultBodyLimit);
  }
  return kServerDefaultBodyLimit;
}

constexpr std::string_view kTranslationsUnsupportedText =
    "不支持 /v1/audio/translations：请先用 /v1/audio/transcriptions 转写，再用对话模型翻译";

std::string runner_ready_line(uint16_t port) {
  return fmt::format("{}{{\"port\":{}}}", kRunnerReadyPrefix, port);
}

void build_runner_router(httplib::Server& server, const RunnerServices& services, RunnerWorker* worker,
                         std::string secret) {
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kHealthBody), "application/json");
  });
  server.Get("/admin/sched", [](const httplib::Request&, httplib::Response& res) { admin_sched(res); });
  server.Get("/admin/status",
             [&services](const httplib::Request&, httplib::Response& res) { admin_status(res, services); });

  RunnerHandlers handlers;
  if (worker != nullptr && services.api_handlers) handlers = services.api_handlers(*worker);
  const auto mount = [&](std::string_view method, std::string_view path, httplib::Server::Handler handler,
                         uint64_t limit) {
    auto limited = [handler = std::move(handler), limit](const httplib::Request& req,
                                                         httplib::Response& res) {
      if (request_payload_bytes(req) > limit) {
        request_too_large_response(res, limit);
        return;
      }
      handler(req, res);
    };
    const std::string p(path);
    if (method == "GET") {
      server.Get(p, std::move(limited));
    } else if (method == "DELETE") {
      server.Delete(p, std::move(limited));
    } else if (http::takes_upload_form(path)) {
      server.Post(p, http::ordered_upload_handler(std::move(limited),
                                                  [limit](const httplib::Request&, httplib::Response& res) {
                                                    request_too_large_response(res, limit);
                                                  }));
    } else {
      server.Post(p, std::move(limited));
    }
  };
  for (const RunnerRoute& route : kApiRoutes) {
    auto it = handlers.find(handler_key(route.method, route.path));
    if (it == handlers.end()) continue;
    const uint64_t limit = route.body_limit.value_or(kServerDefaultBodyLimit);
    if (route.budgeted_upload) {
      server.Post(std::string(route.path), budgeted_upload_route(it->second, limit, upload_budget()));
    } else {
      mount(route.method, route.path, it->second, limit);
    }
  }
  for (std::string_view path : {"/admin/load", "/admin/sleep"}) {
    auto it = handlers.find(handler_key("POST", path));
    if (it != handlers.end()) {
      mount("POST", path, it->second, kServerDefaultBodyLimit);
    } else {
      server.Post(std::string(path),
                  [](const httplib::Request&, httplib::Response& res) { worker_unavailable(res); });
    }
  }
  // An announced body over the route's limit is refused before it is read.
  server.set_payload_max_length(kDiarizeBodyLimit);
  server.set_pre_routing_handler(
      [secret = std::move(secret)](const httplib::Request& req, httplib::Response& res) {
        // Only the front may use this port, whatever the route (health and unknown paths included).
        if (!runner_secret_accepted(req, secret)) {
          runner_secret_refused_response(res);
          return httplib::Server::HandlerResponse::Handled;
        }
        // Clients probe for translation; they get a reason, before any upload is read.
        if (req.path == "/v1/audio/translations") {
          openai_error_response_with_code(res, 404, kTranslationsUnsupportedText, std::nullopt);
          return httplib::Server::HandlerResponse::Handled;
        }
        // GET and HEAD routes take no body at all.
        const bool bodiless = req.method == "GET" || req.method == "HEAD";
        const uint64_t limit = bodiless ? 0 : runner_body_limit(req.method, req.path);
        const bool chunked = req.has_header("Transfer-Encoding");
        if ((chunked && limit == 0) || req.get_header_value_u64("Content-Length") > limit) {
          request_too_large_response(res, limit);
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
}

ServeResult<> run_runner_command(const std::optional<std::string>& model, const RunnerServices& services) {
  // Taken before any thread starts, so no child of the runner inherits it.
  auto secret = take_runner_secret();
  if (!secret) return std::unexpected(secret.error());
  if (auto followed = follow_parent(); !followed) return followed;
  platform::InterruptWatch& interrupts = platform::InterruptWatch::install();

  // Dropped before the worker is joined: its handlers hold job senders.
  auto server_owner = std::make_unique<ConnectionServer>();
  ConnectionServer& server = *server_owner;
  server.set_socket_options([](int fd) { platform::set_listen_socket_options(fd); });
  if (services.prepare_server) services.prepare_server(server);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return serve_fail("runner 绑定回环端口失败");

  auto shared = std::make_shared<RunnerShared>();
  shared->last_activity_ms = now_unix_millis();

  if (services.start_gpu_discovery) services.start_gpu_discovery();
  std::unique_ptr<RunnerWorker> worker;
  if (services.start_worker) worker = services.start_worker(model, shared);

  StopSignal stop;
  std::vector<std::thread> tasks;
  if (services.sample_memory) {
    tasks.emplace_back([&stop, shared, &services] {
      platform::set_thread_name("memory-sampler");
      run_memory_sampler(stop, shared, services.sample_memory);
    });
  }
  uint32_t idle_minutes = 20;
  if (auto config = load_config()) {
    idle_minutes = config->idle_unload_minutes;
  } else {
    log::warn(kRunnerTarget, "读取配置失败，空闲自动卸载用默认 20 分钟: " + config.error().context);
  }
  if (idle_minutes > 0 && worker) {
    tasks.emplace_back([&stop, idle_minutes, shared, w = worker.get()] {
      platform::set_thread_name("idle-unload");
      run_idle_unload(stop, idle_minutes, shared, *w);
    });
  }
  tasks.emplace_back([&stop] {
    platform::set_thread_name("wedge-watch");
    watch_worker_wedge(stop, WedgeLimits{});
  });

  build_runner_router(server, services, worker.get(), std::move(*secret));

  const std::string line = runner_ready_line(static_cast<uint16_t>(port)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  log::info(kInfer, "runner 就绪，回环监听推理端口", {{"port", std::to_string(port)}});

  std::thread stopper([&server, &interrupts] {
    platform::set_thread_name("runner-stop");
    interrupts.wait();
    server.stop();
  });
  const bool served = server.serve();
  // The server may also have ended on its own; release the stop thread.
  interrupts.request_wake();
  stopper.join();
  server_owner.reset();

  stop.stop();
  for (auto& t : tasks) t.join();
  if (worker) {
    worker->close_queue();
    join_worker_with_timeout(std::move(worker));
  }
  if (!served) return serve_fail("runner HTTP 服务异常结束");
  return {};
}

}  // namespace ardvex::serve
