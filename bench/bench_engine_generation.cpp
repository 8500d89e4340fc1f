// Generation speed through ModelCell, measured the way llama-bench measures:
// prompt processing of 512 tokens and decoding of 128 tokens, each repeated
// after one warm-up run, reported as the mean of the runs' tokens per second.
// Run through bench/compare_engine_generation.sh, or alone:
//   bench_engine_generation MODEL.gguf [REPETITIONS]
// Threads follow ARDVEX_INFERENCE_THREADS like every engine context.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"

namespace {

using ardvex::llamacpp::GenerationParams;
using ardvex::llamacpp::ModelCell;

constexpr size_t kPromptTokens = 512;
constexpr uint64_t kGenTokens = 128;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Any text will do: only the number of tokens matters for the speed.
std::vector<int32_t> prompt_of(const ModelCell& cell, size_t n) {
  std::string text;
  while (text.size() < n * 8) text += "The quick brown fox jumps over the lazy dog while local models answer. ";
  auto tokens = cell.tokenize(text, false, false);
  if (!tokens || tokens->size() < n) return {};
  tokens->resize(n);
  return *tokens;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_engine_generation MODEL.gguf [REPETITIONS]\n");
    return 2;
  }
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  auto loaded = ardvex::llamacpp::load_model_cell_text_only(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  ModelCell& cell = **loaded;
  const auto prompt = prompt_of(cell, kPromptTokens);
  if (prompt.size() != kPromptTokens) {
    std::fprintf(stderr, "could not build a prompt of %zu tokens\n", kPromptTokens);
    return 1;
  }
  GenerationParams params;
  params.temperature = 0.0f;
  params.n_ctx = 1024;
  const auto discard = [](std::string_view) { return true; };

  // Prompt processing: an empty cache each time, no output budget.
  double pp_sum = 0.0;
  for (int r = -1; r < reps; ++r) {
    cell.clear_text_kv();
    params.max_output_tokens = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto out = cell.generate(prompt, params, discard);
    const double t = seconds_since(start);
    if (!out || cell.last_prompt_evaluated() != kPromptTokens) {
      std::fprintf(stderr, "prompt run failed\n");
      return 1;
    }
    if (r >= 0) pp_sum += static_cast<double>(kPromptTokens) / t;
  }

  // Decoding: one prompt token, then 128 sampled and decoded tokens.
  double tg_sum = 0.0;
  uint64_t generated = 0;
  const std::vector<int32_t> one{prompt.front()};
  for (int r = -1; r < reps; ++r) {
    cell.clear_text_kv();
    params.max_output_tokens = kGenTokens;
    const auto start = std::chrono::steady_clock::now();
    const auto out = cell.generate(one, params, discard);
    const double t = seconds_since(start);
    if (!out || out->completion_tokens == 0) {
      std::fprintf(stderr, "generation run failed\n");
      return 1;
    }
    generated = out->completion_tokens;
    if (r >= 0) tg_sum += static_cast<double>(out->completion_tokens) / t;
  }

  std::printf("pp%zu %.2f\n", kPromptTokens, pp_sum / reps);
  std::printf("tg%llu %.2f %llu\n", static_cast<unsigned long long>(kGenTokens), tg_sum / reps,
              static_cast<unsigned long long>(generated));
  return 0;
}
