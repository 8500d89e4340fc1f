#include "commands/serve/runner_samples.hpp"

#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "engine/sample_logs.hpp"

namespace ardvex::cli::sample_logs {

void install_worker_sample_writers(serve::WorkerEnv& env) {
  auto speed = std::make_shared<SpeedSampleBatch>();
  env.record_speed_sample = [speed](const std::string& model, double tok_per_s,
                                    std::optional<double> decode) {
    speed->record(model, tok_per_s, decode);
  };
  env.flush_samples = [speed] { speed->flush(); };
  if (!env.template_sandbox) env.template_sandbox = serve::default_template_sandbox();
  env.build_backend = [directory = env.directory, templates = env.template_sandbox,
                       inner = std::move(env.build_backend)](const std::string& name,
                                                             const std::optional<std::filesystem::path>& weights) {
    auto backend = inner ? inner(name, weights) : serve::build_backend(*directory, name, weights, templates);
    if (backend) {
      if (const auto* cell = dynamic_cast<const llamacpp::ModelCell*>(backend->get())) {
        // With no GPU to offload to, a CPU load is what was asked for, not a fallback.
        record_gpu_stat_sample(name, cell->load_info(), cell->on_cpu(), llamacpp::inference_runs_on_cpu());
      }
    }
    return backend;
  };
}

void sample_runner_memory(const std::string& model, uint32_t pid) {
  if (auto sample = sample_process_memory(pid, model)) record_memory_sample(*sample);
}

}  // namespace ardvex::cli::sample_logs
