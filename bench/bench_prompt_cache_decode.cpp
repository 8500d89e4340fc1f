// Decode speed after a saved prompt state was brought back against after a
// fresh evaluation, in one process and alternating, with the time that
// saving a 512-token state takes while the worker is idle:
//   bench_prompt_cache_decode MODEL.gguf [ROUNDS]
// Each round: (fresh) an empty cache, a 512-token prompt and a 128-token
// answer; (restored) four 512-token prompts with the live state saved after
// each as the idle worker does, then the first prompt again with a 128-token
// answer. Prints the medians of the decode rate (tokens after the first over
// the time from the first to the last), of the time to the first token and
// of `idle()`. Threads follow ARDVEX_INFERENCE_THREADS. Not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"

namespace {

using ardvex::llamacpp::GenerationParams;
using ardvex::llamacpp::ModelCell;
using Clock = std::chrono::steady_clock;

constexpr size_t kPromptTokens = 512;
constexpr uint64_t kGenTokens = 128;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::vector<int32_t> prompt_of(const ModelCell& cell, int k) {
  const char* words[] = {"river", "stone", "cloud", "field", "north", "amber", "quiet", "lamp"};
  std::string text;
  for (int i = 0; text.size() < kPromptTokens * 10; ++i) text += std::string(words[(i * (k + 3)) % 8]) + " ";
  auto tokens = cell.tokenize(std::to_string(k) + ": " + text, false, false);
  if (!tokens || tokens->size() < kPromptTokens) return {};
  tokens->resize(kPromptTokens);
  return *tokens;
}

struct Run {
  double first_ms = 0;
  double rate = 0;
};

Run timed(ModelCell& cell, const std::vector<int32_t>& prompt, uint64_t tokens) {
  GenerationParams params;
  params.temperature = 0.0f;
  params.n_ctx = 8192;
  params.max_output_tokens = tokens;
  std::vector<Clock::time_point> at;
  const auto start = Clock::now();
  const auto out = cell.generate(prompt, params, [&](std::string_view) {
    at.push_back(Clock::now());
    return true;
  });
  if (!out || at.size() < 2) {
    std::fprintf(stderr, "generation failed\n");
    std::exit(1);
  }
  return Run{ms(at.front() - start),
             static_cast<double>(at.size() - 1) / (ms(at.back() - at.front()) / 1000.0)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_prompt_cache_decode MODEL.gguf [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 6;
  auto loaded = ardvex::llamacpp::load_model_cell_text_only(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  ModelCell& cell = **loaded;
  std::vector<std::vector<int32_t>> prompts;
  for (int k = 0; k < 4; ++k) prompts.push_back(prompt_of(cell, k));
  for (const auto& p : prompts) {
    if (p.size() != kPromptTokens) {
      std::fprintf(stderr, "could not build a prompt of %zu tokens\n", kPromptTokens);
      return 1;
    }
  }
  std::vector<double> fresh_rate, fresh_first, back_rate, back_first, idle_ms;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms up
    cell.clear_text_kv();
    const Run fresh = timed(cell, prompts[0], kGenTokens);
    cell.clear_text_kv();
    for (const auto& p : prompts) {
      timed(cell, p, 2);
      const auto start = Clock::now();
      cell.idle();
      if (r >= 0) idle_ms.push_back(ms(Clock::now() - start));
    }
    const Run back = timed(cell, prompts[0], kGenTokens);
    if (cell.last_prompt_evaluated() != 1) {
      std::fprintf(stderr, "the prompt was not brought back\n");
      return 1;
    }
    if (r < 0) continue;
    fresh_rate.push_back(fresh.rate);
    fresh_first.push_back(fresh.first_ms);
    back_rate.push_back(back.rate);
    back_first.push_back(back.first_ms);
  }
  std::printf("%d rounds, medians\n", rounds);
  std::printf("| after | first token, ms | decode, tokens/s |\n|---|---|---|\n");
  std::printf("| a fresh evaluation | %.1f | %.2f |\n", median(fresh_first), median(fresh_rate));
  std::printf("| a state brought back after 3 other prompts | %.1f | %.2f |\n", median(back_first),
              median(back_rate));
  std::printf("saving a 512-token state while idle: %.1f ms (%zu saves)\n", median(idle_ms), idle_ms.size());
  return 0;
}
