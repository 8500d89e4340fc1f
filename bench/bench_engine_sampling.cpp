// One pick over a 151,936-token vocabulary (the qwen2 one), by the engine's
// sampler against llama.cpp's own chain with the same settings:
//   bench_engine_sampling [--benchmark_filter=...]
// Flat logits put most of the vocabulary in the top-p nucleus, where
// llama.cpp's top-p sorts the whole list; peaked ones leave a few tokens.
// Two shapes from the test models: one token with all the mass and the
// rest tied at 0 (their probabilities underflow), and the random model's
// narrow logits with two tokens biased away.
// Pin it (taskset -c N) on a shared machine; the two sides of a row are
// comparable only when run at the same moment.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sampling.hpp"

namespace {

using ardvex::llamacpp::GenerationParams;

constexpr int32_t kVocab = 151936;

enum Shape : int64_t { kPeaked = 0, kFlat = 1, kAlwaysToken = 2, kBiasedAway = 3 };

std::vector<std::vector<float>> logits_of(int64_t shape) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, shape == kFlat ? 0.4f : shape == kBiasedAway ? 0.16f : 1.5f);
  std::uniform_int_distribution<int32_t> any(0, kVocab - 1);
  std::vector<std::vector<float>> out(16, std::vector<float>(kVocab));
  for (auto& logits : out) {
    if (shape == kAlwaysToken) {
      std::fill(logits.begin(), logits.end(), 0.0f);
      logits[static_cast<size_t>(any(rng))] = 127.68f;
      continue;
    }
    for (auto& v : logits) v = noise(rng);
    if (shape == kPeaked) {
      for (int i = 0; i < 6; ++i) logits[static_cast<size_t>(any(rng))] = 9.0f + static_cast<float>(i);
    }
  }
  return out;
}

GenerationParams params_of(int64_t setting, int64_t shape) {
  GenerationParams p;  // the repetition penalty as answers have it by default
  p.temperature = setting == 0 ? 0.0f : setting == 1 ? 0.8f : 0.7f;
  p.top_p = setting == 1 ? 1.0f : 0.9f;
  if (setting == 3) p.top_k = 40;
  if (setting == 4) {  // greedy with the presence penalty and a logit bias
    p.temperature = 0.0f;
    p.presence_penalty = 0.5f;
    p.logit_bias = {{5, 2.0f}, {6, -100.0f}};
  }
  if (shape == kBiasedAway) p.logit_bias = {{5, -100.0f}, {6, -100.0f}};
  return p;
}

// range(0): 0 greedy, 1 temperature 0.8 alone, 2 temperature 0.7 + top-p 0.9, 3 the same after top-k 40,
// 4 greedy with a presence penalty and a logit bias;
// range(1): 1 flat, 0 peaked, 2 one token with all the mass, 3 narrow with two tokens biased away.
void BM_EngineSampler(benchmark::State& state) {
  auto logits = logits_of(state.range(1));
  ardvex::llamacpp::TokenSampler sampler(params_of(state.range(0), state.range(1)), kVocab, 42);
  size_t i = 0;
  const int threads = static_cast<int>(state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(sampler.sample(logits[i++ % logits.size()].data(), threads));
}

// The same on several threads, as a context's pick shares out long lists.
void BM_EngineSamplerThreads(benchmark::State& state) { BM_EngineSampler(state); }

void BM_LlamaChain(benchmark::State& state) {
  const auto logits = logits_of(state.range(1));
  auto chain = ardvex::llamacpp::build_sampler_chain(params_of(state.range(0), state.range(1)), kVocab, 42);
  std::vector<llama_token_data> cur(kVocab);
  size_t i = 0;
  for (auto _ : state) {
    const auto& l = logits[i++ % logits.size()];
    for (int32_t t = 0; t < kVocab; ++t) cur[static_cast<size_t>(t)] = {t, l[static_cast<size_t>(t)], 0.0f};
    llama_token_data_array arr{cur.data(), cur.size(), -1, false};
    llama_sampler_apply(chain.get(), &arr);
    const llama_token token = arr.data[arr.selected].id;
    llama_sampler_accept(chain.get(), token);
    benchmark::DoNotOptimize(token);
  }
}

const auto kArgs = [](benchmark::internal::Benchmark* b) {
  b->ArgNames({"setting", "flat"})->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0, 2, 3}})->Unit(benchmark::kMicrosecond);
};
BENCHMARK(BM_EngineSampler)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"setting", "flat", "threads"})->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0, 2, 3}, {1}})->Unit(benchmark::kMicrosecond);
});
BENCHMARK(BM_EngineSamplerThreads)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"setting", "flat", "threads"})->ArgsProduct({{2}, {1, 0, 2, 3}, {2, 4, 8}})->Unit(benchmark::kMicrosecond)->UseRealTime();
});
BENCHMARK(BM_LlamaChain)->Apply(kArgs);

}  // namespace

BENCHMARK_MAIN();
