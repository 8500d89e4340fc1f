// What rendering a model's chat template in the sandbox child costs beside
// rendering it in the worker's own thread: Qwen3's template on a short chat
// with a tool round trip and on a 100-message conversation. The sandbox
// rows include the call and the reply crossing the pipes as records; the
// child is started before the timing and reused, as the runner reuses it;
// one row starts a new child for every render, as after a killed render.
//
// Run: build/bin/bench_engine_template_sandbox   (needs build/bin/ardvex beside it)
// Prints Google Benchmark's table; bench/README.md has the ratio.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/sandbox/template_sandbox.hpp"
#include "qwen3_chat.hpp"

namespace {

using ardvex::cli::sandbox::TemplateSandbox;
namespace llamacpp = ardvex::llamacpp;
namespace protocol = ardvex::protocol;

using ardvex::bench::qwen3_template;
using ardvex::bench::short_chat;

// 100 turns of a sentence or two each, as a long agent session has them.
std::vector<protocol::ChatMessage> hundred_messages() {
  std::vector<protocol::ChatMessage> out{{"system", "You are a helpful assistant.", {}, {}, {}}};
  for (int i = 1; i < 100; ++i) {
    out.push_back({i % 2 ? "user" : "assistant",
                   "Message " + std::to_string(i) + ": a sentence or two about the task at hand, with enough "
                   "words to look like a real turn of a conversation.",
                   {},
                   {},
                   {}});
  }
  return out;
}

void in_worker(benchmark::State& state, const std::vector<protocol::ChatMessage>& messages) {
  const auto input = ardvex::bench::qwen3_input(messages);
  for (auto _ : state) {
    std::optional<bool> takes_none;
    auto rendered = protocol::render_chat_learning_none(input, takes_none);
    if (!rendered) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(rendered);
  }
}

void in_sandbox(benchmark::State& state, const std::vector<protocol::ChatMessage>& messages) {
  static TemplateSandbox sandbox(TemplateSandbox::default_program());
  const auto engine_messages = ardvex::cli::to_engine_messages(messages);
  const std::vector<nlohmann::ordered_json> tools;
  std::optional<bool> takes_none;
  const llamacpp::RenderRequest request{.chat_template = qwen3_template(),
                                        .messages = engine_messages,
                                        .bos_token = "",
                                        .eos_token = "<|im_end|>",
                                        .tools = tools,
                                        .enable_thinking = std::nullopt,
                                        .add_generation_prompt = true,
                                        .template_takes_none = &takes_none,
                                        .cancelled = {}};
  if (!sandbox.render(request)) state.SkipWithError("the sandbox did not render");  // starts the child
  for (auto _ : state) {
    auto rendered = sandbox.render(request);
    if (!rendered) state.SkipWithError(rendered.error().message.c_str());
    benchmark::DoNotOptimize(rendered);
  }
}

void BM_ShortChatInWorker(benchmark::State& state) {
  static const auto messages = short_chat();
  in_worker(state, messages);
}
BENCHMARK(BM_ShortChatInWorker)->Unit(benchmark::kMicrosecond);

void BM_ShortChatInSandbox(benchmark::State& state) {
  static const auto messages = short_chat();
  in_sandbox(state, messages);
}
BENCHMARK(BM_ShortChatInSandbox)->Unit(benchmark::kMicrosecond);

// What a render passing its limit costs the next one: a child started anew.
void BM_ShortChatInFreshSandbox(benchmark::State& state) {
  static const auto messages = ardvex::cli::to_engine_messages(short_chat());
  const std::vector<nlohmann::ordered_json> tools;
  const llamacpp::RenderRequest request{.chat_template = qwen3_template(),
                                        .messages = messages,
                                        .bos_token = "",
                                        .eos_token = "<|im_end|>",
                                        .tools = tools,
                                        .enable_thinking = std::nullopt,
                                        .add_generation_prompt = true,
                                        .template_takes_none = nullptr,
                                        .cancelled = {}};
  for (auto _ : state) {
    TemplateSandbox sandbox(TemplateSandbox::default_program());
    auto rendered = sandbox.render(request);
    if (!rendered) state.SkipWithError(rendered.error().message.c_str());
    benchmark::DoNotOptimize(rendered);
  }
}
BENCHMARK(BM_ShortChatInFreshSandbox)->Unit(benchmark::kMillisecond);

void BM_HundredMessagesInWorker(benchmark::State& state) {
  static const auto messages = hundred_messages();
  in_worker(state, messages);
}
BENCHMARK(BM_HundredMessagesInWorker)->Unit(benchmark::kMicrosecond);

void BM_HundredMessagesInSandbox(benchmark::State& state) {
  static const auto messages = hundred_messages();
  in_sandbox(state, messages);
}
BENCHMARK(BM_HundredMessagesInSandbox)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
