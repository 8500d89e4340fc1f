// The runner process (`ardvex __runner`): the child that does all inference
// for `ardvex serve`. It listens on a loopback port the system chooses,
// announces it with one ready line on standard output, serves /health, its
// admin views and the API routes of the route table below, and keeps the
// idle unload, the wedge watch and the memory sampler running beside the
// single inference worker. It checks no API key (the front does), but
// answers only requests that carry the secret it shares with its front
// (serve/runner/secret.hpp), since any local process can reach its port. With
// ARDVEX_PARENT_PID naming its parent it ends when that parent ends, so no
// orphan keeps a model in memory.
//
// The inference side plugs in through RunnerServices: the program fills it
// with the worker, the API handlers and the measurement helpers it has.
// What is missing is simply absent: without a worker the runner still
// serves /health and its admin views, and its load/sleep answer that the
// inference thread is unavailable.
#pragma once

#include <cpp-httplib/httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serve/error.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::serve {

inline constexpr uint64_t kServerDefaultBodyLimit = 2097152;  // 2 MiB

// One route of the runner's API table; no limit means the server default.
// GET /v1/models/{id}: an id may hold '/' and ':' (a path, "family:variant").
inline constexpr std::string_view kModelByIdPath = R"(/v1/models/(.+))";
// GET and DELETE /v1/responses/{id}: a kept Responses answer.
inline constexpr std::string_view kResponseByIdPath = R"(/v1/responses/([^/]+))";
// GET /v1/responses/{id}/input_items: the input of a kept answer.
inline constexpr std::string_view kResponseInputItemsPath = R"(/v1/responses/([^/]+)/input_items)";

struct RunnerRoute {
  std::string_view method;
  std::string_view path;
  std::optional<uint64_t> body_limit;
  // Its body is read only once reserved from the upload budget.
  bool budgeted_upload = false;
};
std::span<const RunnerRoute> runner_api_routes();
// The body limit of a mounted route, or the server default.
uint64_t runner_body_limit(std::string_view method, std::string_view path);

// State the runner shares with its worker: the worker stamps the activity
// time and keeps the resident model's id in the slot; the idle unload and
// the memory sampler read them.
struct RunnerShared {
  ActivityTime last_activity_ms{0};
  LoadedModelSlot loaded;
};

// The running inference worker, as the runner drives it.
class RunnerWorker {
 public:
  virtual ~RunnerWorker() = default;
  // Puts the unload job on the queue, waiting for a free slot; false once
  // the worker has ended.
  virtual bool queue_unload() = 0;
  // Drops the runner's job sender so the worker's loop ends.
  virtual void close_queue() = 0;
  // Joins the worker thread; the message of the failure that ended it, if any.
  virtual std::optional<std::string> join() = 0;
};

struct LoadErrorRecord {
  std::string model;
  std::string error;
  uint64_t at_ms = 0;
};

// Handlers keyed "METHOD /path", for routes of runner_api_routes() and the
// runner's own "POST /admin/load" and "POST /admin/sleep".
using RunnerHandlers = std::map<std::string, httplib::Server::Handler, std::less<>>;

struct RunnerServices {
  // Applies the GPU policy and starts the worker thread (preloading `model`).
  std::function<std::unique_ptr<RunnerWorker>(const std::optional<std::string>& model,
                                              std::shared_ptr<RunnerShared> shared)>
      start_worker;
  // The API handlers bound to the running worker.
  std::function<RunnerHandlers(RunnerWorker& worker)> api_handlers;
  // Refreshes the GPU discovery cache in the background.
  std::function<void()> start_gpu_discovery;
  // Measures this process with `model` loaded and appends the sample.
  std::function<void(const std::string& model, uint32_t pid)> sample_memory;
  // The latest failed model load.
  std::function<std::optional<LoadErrorRecord>()> last_load_error;
  // Whether inference runs on the CPU only when nothing is loaded.
  std::function<bool()> inference_is_cpu_only;
  // Adds the program's hooks (the request log) to the runner's HTTP server.
  std::function<void(httplib::Server&)> prepare_server;
};

// "ARDVEX_RUNNER_READY {"port":N}"
std::string runner_ready_line(uint16_t port);

// Mounts /health, the admin views, the API table and the fallbacks; every
// request without `secret` is refused before routing.
void build_runner_router(httplib::Server& server, const RunnerServices& services, RunnerWorker* worker,
                         std::string secret);

ServeResult<> run_runner_command(const std::optional<std::string>& model, const RunnerServices& services);

}  // namespace ardvex::serve
