// Load of the built-in model catalog, which every command pays once per process.
// Run: cmake --build build --target bench_models_catalog && build/bin/bench_models_catalog
// The ratio column is the time per run against a budget of 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/model_card.hpp"

namespace {

constexpr double kBudgetMs = 20.0;

// Wall time per iteration divided by the budget.
void report_budget(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["ratio_to_20ms"] = ms / static_cast<double>(state.iterations()) / kBudgetMs;
}

void BM_LoadBuiltinCatalog(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto models = ardvex::models::load_builtin_catalog();
    benchmark::DoNotOptimize(models.data());
  }
  report_budget(state, start);
}
BENCHMARK(BM_LoadBuiltinCatalog)->Unit(benchmark::kMillisecond);

void BM_ParseCatalogDocument(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto catalog = ardvex::models::parse_catalog_yaml(ardvex::models::builtin_catalog_document());
    benchmark::DoNotOptimize(catalog.has_value());
  }
  report_budget(state, start);
}
BENCHMARK(BM_ParseCatalogDocument)->Unit(benchmark::kMillisecond);

void BM_ParseOneCard(benchmark::State& state) {
  const auto cards = ardvex::models::builtin_model_cards();
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto card = ardvex::models::parse_builtin_card(cards[i++ % cards.size()]);
    benchmark::DoNotOptimize(card.has_value());
  }
  report_budget(state, start);
}
BENCHMARK(BM_ParseOneCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
