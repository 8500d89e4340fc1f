#include "commands/serve/runner_services.hpp"

#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "commands/serve/runner_samples.hpp"
#include "engine/gpu_discovery_refresh.hpp"
#include "engine/last_load_error.hpp"
#include "engine/resolution/store_directory.hpp"
#include "serve/http/api_routes.hpp"
#include "serve/http/api_state.hpp"
#include "serve/http/error.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/worker.hpp"
#include "serve/worker/queue.hpp"

namespace ardvex::cli {
namespace {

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


constexpr std::string_view kRunnerSettingsTarget = "ardvex::serve::runner";
constexpr std::string_view kSettingsStoreUnusableText =
    "打开每模型参数库失败，本会话不应用用户覆盖（用 catalog 出厂默认）: ";

// The per-model settings store, or none when it cannot be opened: requests
// then run with the factory settings, and the log says why the user's
// overrides are not applied.
std::shared_ptr<resolution::SettingsHandle> open_settings_handle() {
  auto handle = std::make_shared<resolution::SettingsHandle>();
  if (auto store = settings::open_model_settings_store()) {
    handle->store.emplace(std::move(*store));
  } else {
    log::warn(kRunnerSettingsTarget, std::string(kSettingsStoreUnusableText) + store.error().context);
  }
  return handle;
}


}  // namespace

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


}  // namespace ardvex::cli
