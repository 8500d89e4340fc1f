// Queue overhead of the inference worker: the time from putting a job on the
// queue to holding its answer, with a back end that does no work, so what is
// measured is the channels, the worker's bookkeeping and the thread hand-off.
//
// Run: cmake --build build --target bench_worker_queue && build/bin/bench_worker_queue
// The Time column (real time) is the round trip of one job.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "serve/worker.hpp"
#include "serve/worker/queue.hpp"

namespace {

using namespace ardvex;
using namespace ardvex::serve;

class NoopBackend final : public llamacpp::InferenceBackend {
 public:
  std::expected<llamacpp::ChatOutcome, llamacpp::ChatError> chat(const std::vector<llamacpp::ChatMessage>&,
                                                                 const llamacpp::GenerationParams&,
                                                                 const llamacpp::ChatOptions&,
                                                                 const llamacpp::TokenSink& sink) override {
    sink("x");
    return llamacpp::ChatOutcome{1, 1, 0, llamacpp::StopReason::eos};
  }
  llamacpp::EngineResult<uint64_t> count_tokens(const std::vector<llamacpp::ChatMessage>&,
                                                const llamacpp::ChatOptions&) override {
    return 1;
  }
  std::optional<llamacpp::ToolCallFormat> tool_call_format() const override { return std::nullopt; }
  std::optional<std::string> architecture() const override { return std::nullopt; }
  bool on_cpu() const override { return true; }
  std::string engine_name() const override { return "noop"; }
  llamacpp::EngineResult<llamacpp::Embeddings> embed(const std::vector<std::string>&, uint32_t) override {
    return llamacpp::Embeddings{};
  }
  llamacpp::EngineResult<llamacpp::MultimodalOutput> transcribe(const std::vector<uint8_t>&, uint64_t,
                                                                uint32_t, const std::optional<std::string>&,
                                                                const llamacpp::CancelCheck&) override {
    return llamacpp::MultimodalOutput{};
  }
  std::optional<std::vector<llamacpp::AlignedUnit>> transcribe_aligned(const llamacpp::AlignerFiles&,
                                                                       const std::vector<uint8_t>&,
                                                                       const std::string&,
                                                                       const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::vector<llamacpp::TranscriptWord>> transcribe_timestamped(const std::vector<uint8_t>&,
                                                                              const std::string&) override {
    return std::nullopt;
  }
  llamacpp::EngineResult<llamacpp::MultimodalOutput> ocr(const std::vector<uint8_t>&, uint64_t, uint32_t,
                                                         const llamacpp::CancelCheck&) override {
    return llamacpp::MultimodalOutput{};
  }
};

struct RunningWorker {
  RunningWorker() {
    model = std::filesystem::temp_directory_path() / "ardvex-bench-noop.gguf";
    std::ofstream(model) << "GGUF";
    WorkerEnv env;
    env.build_backend = [](const std::string&, const std::optional<std::filesystem::path>&)
        -> std::expected<BackendPtr, std::string> { return BackendPtr(new NoopBackend); };
    env.memory_guard_gguf = [](const std::string&,
                               const std::filesystem::path&) -> std::expected<void, std::string> {
      return {};
    };
    auto [tx, rx] = make_job_queue();
    sender = std::move(tx);
    thread = spawn_inference_worker(std::move(rx), model.string(), activity, slot, std::move(env));
  }
  ~RunningWorker() {
    sender.reset();
    thread.join();
    std::filesystem::remove(model);
  }
  std::filesystem::path model;
  JobSender sender;
  ActivityTime activity{0};
  LoadedModelSlot slot;
  std::thread thread;
};

void BM_CountTokensRoundTrip(benchmark::State& state) {
  RunningWorker worker;
  for (auto _ : state) {
    auto [tx, rx] = make_oneshot<WorkerReply<uint64_t>>();
    (void)enqueue_job(worker.sender,
                      CountTokensJob{{{"user", "hi", {}, {}}}, {}, std::nullopt, std::move(tx)});
    benchmark::DoNotOptimize(rx.recv());
  }
}
BENCHMARK(BM_CountTokensRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ChatRoundTrip(benchmark::State& state) {
  RunningWorker worker;
  for (auto _ : state) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    ChatJob job;
    job.messages.push_back({"user", "hi", {}, {}});
    job.stream = std::move(tx);
    (void)enqueue_job(worker.sender, std::move(job));
    while (auto event = rx.recv()) benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_ChatRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
