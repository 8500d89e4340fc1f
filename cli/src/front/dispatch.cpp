#include "front/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iostream>

#include "ardvex/common/config.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/stale_downloads.hpp"
#include "ardvex/models/store_roots.hpp"
#include "commands/auth_cmd/auth_route.hpp"
#include "commands/backends/backends_cmd.hpp"
#include "commands/backends/backends_routes.hpp"
#include "commands/bench/bench_route.hpp"
#include "commands/config_cmd/config_route.hpp"
#include "commands/download_cmd/download_route.hpp"
#include "commands/engine_cmd/engine_route.hpp"
#include "commands/finetune_cmd/finetune_route.hpp"
#include "commands/gpu_child/canary.hpp"
#include "commands/gpu_child/gpu_discover.hpp"
#include "commands/import_cmd/import_route.hpp"
#include "commands/kb/kb_route.hpp"
#include "commands/list_cmd/list_route.hpp"
#include "commands/log/log_route.hpp"
#include "commands/log/runner_samples.hpp"
#include "commands/oneshot/oneshot.hpp"
#include "commands/probe_cmd/probe_route.hpp"
#include "commands/store_cmd/doctor_cmd.hpp"
#include "commands/store_cmd/serve_start.hpp"
#include "commands/store_cmd/store_routes.hpp"
#include "commands/volume_cmd/volume_route.hpp"
#include "engine/last_load_error.hpp"
#include "engine/resolution/store_directory.hpp"
#include "front/command_def.hpp"
#include "serve/control.hpp"
#include "serve/http/api_routes.hpp"
#include "serve/http/api_state.hpp"
#include "serve/http/error.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/mod.hpp"
#include "serve/runner.hpp"
#include "serve/worker.hpp"
#include "serve/worker/queue.hpp"

namespace ardvex::cli {
namespace {

// The cross-disk move is announced but closed in this release: it always refuses.
CommandResult<> run_mv_command(const Cli&) {
  return std::unexpected(CommandError(std::string(kMvNotOpenYet)));
}

CommandResult<> from_serve_result(serve::ServeResult<> result) {
  if (result) return {};
  const serve::ServeError& e = result.error();
  if (e.causes.empty()) return std::unexpected(CommandError(e.message));
  CommandError error(e.causes.back());
  for (auto it = e.causes.rbegin() + 1; it != e.causes.rend(); ++it) error = std::move(error).wrap(*it);
  return std::unexpected(std::move(error).wrap(e.message));
}

// `serve` without a subcommand: the port from `--port`, else the profile's
// serve_port (an unreadable configuration ends the command).
CommandResult<> run_serve(const Cli& cli) {
  uint16_t port = 0;
  if (auto given = cli.command.unsigned_int("port")) {
    port = static_cast<uint16_t>(*given);
  } else {
    auto config = load_config();
    if (!config) return std::unexpected(CommandError(config.error()));
    port = config->serve_port;
  }
  serve::ServeStartSteps steps;
  steps.check_store_format = []() -> serve::ServeResult<> {
    if (auto checked = check_models_root_store_format(); !checked) return serve::serve_fail(checked.error());
    return {};
  };
  steps.recover_relocations = &run_serve_start_recovery;
  steps.reclaim_stale_downloads = [] {
    for (const auto& root : models::usable_store_paths()) models::reclaim_stale_downloads(root);
  };
  steps.spawn_maintenance_threads = [] {
    spawn_catalog_refresh_thread();
    spawn_cas_migration_thread();
    spawn_relocation_recovery_thread();
  };
  return from_serve_result(serve::run_serve_command(port, cli.command.text("model"), steps));
}

CommandResult<> run_doctor(const Cli& cli) {
  return run_doctor_command(
      {.repair = cli.command.flag("repair"), .orphans = cli.command.flag("orphans"), .json = cli.json},
      std::cout, std::cerr);
}

// The inference worker on its own thread, driven through its job queue. The
// worker stamps the runner's activity time and fills its loaded-model slot.
class InferenceWorker final : public serve::RunnerWorker {
 public:
  InferenceWorker(const std::optional<std::string>& model, std::shared_ptr<serve::RunnerShared> shared,
                  std::shared_ptr<const resolution::ModelDirectory> directory)
      : shared_(std::move(shared)), model_(model) {
    auto [tx, rx] = serve::make_job_queue();
    sender_ = std::move(tx);
    serve::WorkerEnv env;
    env.directory = std::move(directory);
    sample_logs::install_worker_sample_writers(env);
    thread_ = serve::spawn_inference_worker(std::move(rx), model, shared_->last_activity_ms, shared_->loaded,
                                            std::move(env));
  }
  ~InferenceWorker() override {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

  bool queue_unload() override {
    auto [reply, answer] = serve::make_oneshot<std::monostate>();
    return serve::enqueue_job(sender_, serve::UnloadJob{std::move(reply)}).has_value();
  }
  void close_queue() override { sender_.reset(); }
  std::optional<std::string> join() override {
    if (thread_.joinable()) thread_.join();
    return std::nullopt;
  }
  const serve::JobSender& sender() const { return sender_; }
  std::shared_ptr<const serve::RunnerShared> shared() const { return shared_; }
  const std::optional<std::string>& model() const { return model_; }

 private:
  std::shared_ptr<serve::RunnerShared> shared_;
  std::optional<std::string> model_;
  serve::JobSender sender_;
  std::thread thread_;
};

// The per-model settings store, or none when it cannot be opened (requests
// then run with the factory settings).
std::shared_ptr<resolution::SettingsHandle> open_settings_handle() {
  auto handle = std::make_shared<resolution::SettingsHandle>();
  if (auto store = settings::open_model_settings_store()) handle->store.emplace(std::move(*store));
  return handle;
}

// What the runner gets from the rest of the program: the inference worker,
// its API handlers and the request log. The worker and the handlers share
// one model directory, so both see the same registry caches.
serve::RunnerServices runner_services() {
  serve::RunnerServices services;
  auto directory = std::make_shared<const resolution::StoreModelDirectory>();
  services.last_load_error = []() -> std::optional<serve::LoadErrorRecord> {
    auto e = get_last_load_error();
    if (!e) return std::nullopt;
    return serve::LoadErrorRecord{e->model, e->error, e->at_ms};
  };
  services.start_worker =
      [directory](const std::optional<std::string>& model,
                  std::shared_ptr<serve::RunnerShared> shared) -> std::unique_ptr<serve::RunnerWorker> {
    return std::make_unique<InferenceWorker>(model, std::move(shared), directory);
  };
  services.api_handlers = [directory](serve::RunnerWorker& worker) {
    auto state = std::make_shared<http::ApiState>();
    auto& inference = static_cast<InferenceWorker&>(worker);
    state->jobs = inference.sender();
    state->resident_model = [shared = inference.shared()] { return shared->loaded.get(); };
    state->served_model = inference.model();
    state->directory = directory;
    state->settings = open_settings_handle();
    state->catalog = models::builtin_catalog_models();
    return http::make_api_handlers(std::move(state));
  };
  services.inference_is_cpu_only = [] { return llamacpp::inference_runs_on_cpu(); };
  services.start_gpu_discovery = [] { start_gpu_discovery(); };
  services.sample_memory = &sample_logs::sample_runner_memory;
  services.prepare_server = [](httplib::Server& server) {
    http::install_request_log(server);
    http::install_multipart_error_answer(server);
  };
  return services;
}

CommandResult<> run_runner(const Cli& cli) {
  return from_serve_result(serve::run_runner_command(cli.command.text("model"), runner_services()));
}

// `serve stop|restart|sleep|status|load|sched`: the control client.
CommandResult<> run_serve_control(const Cli& cli) {
  using Kind = serve::ServeSubcommand::Kind;
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"stop", Kind::Stop},     {"restart", Kind::Restart}, {"sleep", Kind::Sleep},
      {"status", Kind::Status}, {"load", Kind::Load},       {"sched", Kind::Sched},
  };
  serve::ServeSubcommand sub;
  for (const auto& [name, kind] : kKinds) {
    if (cli.command.path.size() == 2 && cli.command.path[1] == name) sub.kind = kind;
  }
  sub.json = cli.command.flag("json");
  sub.model = cli.command.text("model").value_or("");
  return from_serve_result(serve::run_serve_control_command(sub));
}

// `run`: one inference in this process.
CommandResult<> run_oneshot_command(const Cli& cli) {
  refresh_gpu_discovery_if_stale();
  if (const auto console = backends::standard_console(); !cli.json && console.in_is_terminal) {
    backends::offer_cuda_backend_install(console);
  }
  return run_oneshot(cli.command.text("target").value_or(""), cli.command.text("input"), cli.json, cli.yes);
}

// The hidden GPU children: they report on their own streams and never fail.
CommandResult<> run_canary_command(const Cli& cli) {
  run_canary_probe(cli.command.text("gguf").value_or(""));
  return {};
}

CommandResult<> run_gpu_discover_command(const Cli& cli) {
  run_gpu_discover_child(cli.json);
  return {};
}

using Handler = CommandResult<> (*)(const Cli&);

struct Route {
  std::string_view path;
  Handler handler;
};

constexpr auto kRoutes = std::to_array<Route>({
    {"mv", &run_mv_command},
    {"run", &run_oneshot_command},
    {"serve", &run_serve},
    {"serve stop", &run_serve_control},
    {"serve restart", &run_serve_control},
    {"serve sleep", &run_serve_control},
    {"serve status", &run_serve_control},
    {"serve load", &run_serve_control},
    {"serve sched", &run_serve_control},
    {"__canary", &run_canary_command},
    {"__runner", &run_runner},
    {"__gpu-discover", &run_gpu_discover_command},
    {"backends download", &run_backends_command},
    {"backends list", &run_backends_command},
    {"backends rm", &run_backends_command},
    {"__gen-backend-manifest", &run_backends_command},
    {"__dismiss-cuda-prompt", &run_backends_command},
    {"config show", &run_config_command},
    {"config set", &run_config_command},
    {"config profile list", &run_config_command},
    {"config profile use", &run_config_command},
    {"config profile new", &run_config_command},
    {"config model show", &run_config_command},
    {"config model set", &run_config_command},
    {"config model reset", &run_config_command},
    {"engine status", &run_engine_command},
    {"engine allow", &run_engine_command},
    {"engine expose", &run_engine_command},
    {"volume register", &run_volume_command},
    {"volume list", &run_volume_command},
    {"volume default", &run_volume_command},
    {"volume rm", &run_volume_command},
    {"import scan", &run_import_command},
    {"import add", &run_import_command},
    {"import list", &run_import_command},
    {"import ignore", &run_import_command},
    {"import set-capability", &run_import_command},
    {"doctor", &run_doctor},
    {"download", &run_download_route},
    {"list", &run_list_route},
    {"abilities", &run_abilities_route},
    {"verify", &run_verify_route},
    {"rm", &run_rm_route},
    {"migrate", &run_migrate_route},
    {"kb add", &run_kb_command},
    {"kb list", &run_kb_command},
    {"kb index", &run_kb_command},
    {"kb rm", &run_kb_command},
    {"kb search", &run_kb_command},
    {"probe", &run_probe_command},
    {"log open", &run_log_command},
    {"log reveal", &run_log_command},
    {"log export", &run_log_command},
    {"log stats memory", &run_log_command},
    {"log stats index", &run_log_command},
    {"log stats speed", &run_log_command},
    {"log stats gpu", &run_log_command},
    {"auth login", &run_auth_command},
    {"auth logout", &run_auth_command},
    {"auth status", &run_auth_command},
    {"auth handoff-token", &run_auth_command},
    {"finetune recipes", &run_finetune_command},
    {"finetune validate", &run_finetune_command},
    {"finetune create", &run_finetune_command},
    {"finetune status", &run_finetune_command},
    {"finetune list", &run_finetune_command},
    {"finetune download", &run_finetune_command},
    {"finetune cancel", &run_finetune_command},
    {"finetune models", &run_finetune_command},
    {"finetune rm", &run_finetune_command},
    {"bench", &run_bench_command},
    {"bench list", &run_bench_command},
    {"bench export", &run_bench_command},
    {"bench compare", &run_bench_command},
});

constexpr auto kRoutePaths = [] {
  std::array<std::string_view, kRoutes.size()> paths{};
  for (std::size_t i = 0; i < kRoutes.size(); ++i) paths[i] = kRoutes[i].path;
  return paths;
}();

constexpr std::string_view kModelRunning[] = {"run",      "serve",    "bench",
                                              "__canary", "__runner", "__gpu-discover"};

}  // namespace

std::span<const std::string_view> commands_with_handler() {
  return kRoutePaths;
}

bool is_model_running_command(std::span<const std::string> path) {
  if (path.empty()) return false;
  return std::find(std::begin(kModelRunning), std::end(kModelRunning), path.front()) !=
         std::end(kModelRunning);
}

CommandResult<> dispatch(const Cli& cli) {
  const std::string path = join_path(cli.command.path);
  for (const Route& route : kRoutes) {
    if (route.path == path) return route.handler(cli);
  }
  // Unreachable while every command of the tree has a route (a test holds it).
  return std::unexpected(
      CommandError(fmt::format("内部错误：命令 `{} {}` 没有处理程序", kProgramName, path)));
}

}  // namespace ardvex::cli
