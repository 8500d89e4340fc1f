// Rendering a chat through a model's own template (Qwen3's): a short chat
// with a tool round trip, and 36,000 one-word messages, the long
// conversation an agent may send.
//
// Run: build/bin/bench_protocol_render   (Release or RelWithDebInfo build)
// Prints Google Benchmark's table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"
#include "qwen3_chat.hpp"

namespace {

using ardvex::bench::qwen3_template;
using ardvex::bench::short_chat;

std::vector<ardvex::protocol::ChatMessage> many_short_messages() {
  std::vector<ardvex::protocol::ChatMessage> out;
  for (int i = 0; i < 36000; ++i) out.push_back({i % 2 ? "assistant" : "user", "a", {}, {}, {}});
  return out;
}

void render(benchmark::State& state, const std::vector<ardvex::protocol::ChatMessage>& messages) {
  const auto input = ardvex::bench::qwen3_input(messages);
  for (auto _ : state) {
    auto rendered = ardvex::protocol::render_chat(input);
    if (!rendered) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(rendered);
  }
}

void BM_RenderShortChat(benchmark::State& state) {
  static const auto messages = short_chat();
  render(state, messages);
}
BENCHMARK(BM_RenderShortChat)->Unit(benchmark::kMicrosecond);

void BM_Render36000ShortMessages(benchmark::State& state) {
  static const auto messages = many_short_messages();
  render(state, messages);
}
BENCHMARK(BM_Render36000ShortMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
