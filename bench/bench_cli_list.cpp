// `ardvex list` over the whole built-in catalog (148 models), as a user runs
// it: a new process in an empty HOME, text and `--json`, output discarded.
// Run: cmake --build build --target bench_cli_list ardvex && build/bin/bench_cli_list
// The ratio column is the wall time per run against the goal of 50 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/common/child_process.hpp"

namespace {

namespace fs = std::filesystem;
constexpr double kBudgetMs = 50.0;

fs::path ardvex_program() {
  auto self = ardvex::platform::current_executable();
  return self ? self->parent_path() / "ardvex" : fs::path("ardvex");
}

void run_list(benchmark::State& state, std::vector<std::string> args) {
  const fs::path home = fs::temp_directory_path() / ("ardvex-bench-list-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ardvex::platform::SpawnOptions options;
  options.program = ardvex_program();
  options.args = std::move(args);
  options.env = {
      {"HOME", home.string()}, {"ARDVEX_MODELS_DIR", std::nullopt}, {"ARDVEX_PARENT_PID", std::nullopt}};
  options.stdout_mode = ardvex::platform::StdStream::Null;
  options.stderr_mode = ardvex::platform::StdStream::Null;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto child = ardvex::platform::ChildProcess::spawn(options);
    if (!child || child->wait() != 0) {
      state.SkipWithError("ardvex list failed (build the ardvex target first)");
      break;
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0)
    state.counters["ratio_to_50ms"] = ms / static_cast<double>(state.iterations()) / kBudgetMs;
  std::error_code ec;
  fs::remove_all(home, ec);
}

void BM_ListText(benchmark::State& state) {
  run_list(state, {"list"});
}
BENCHMARK(BM_ListText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListJson(benchmark::State& state) {
  run_list(state, {"--json", "list"});
}
BENCHMARK(BM_ListJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFilteredSortedByFit(benchmark::State& state) {
  run_list(state, {"--json", "list", "--view", "discover", "--sort", "fit"});
}
BENCHMARK(BM_ListFilteredSortedByFit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
