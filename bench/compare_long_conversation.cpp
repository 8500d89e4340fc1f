// How long a conversation of many short messages holds the worker: a 1 MB
// body of 36,000 one-letter messages to count_tokens, a chat completion and
// Messages, each beside the same request with 10 messages, against a real
// `ardvex serve --model FILE`. The model is served from a copy whose trained
// context says CONTEXT tokens, so that the context bound of the tiny model
// does not refuse the long conversation from its bytes alone (with a context
// above what the conversation can be, it is tokenized and counted).
// Run: cmake --build build --target compare_long_conversation ardvex ardvex_test_models &&
//      build/bin/compare_long_conversation [MODEL.gguf] [MESSAGES] [REPETITIONS] [CONTEXT]
// (MODEL defaults to build/test-models/tiny-qwen2.gguf, MESSAGES to 36000,
// REPETITIONS to 3, CONTEXT to 131072; ARDVEX_BIN=<path> measures another
// build.) Each row: the
// answer's status, the median wall time of the long request, that of the
// short one, and their ratio.
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "bench_serve_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) { ardvex::bench::fail("compare_long_conversation", why); }

nlohmann::json messages_of(int count) {
  nlohmann::json messages = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Turns alternate and the last one is the user's, as every template wants.
    const bool user = (count - 1 - i) % 2 == 0;
    messages.push_back({{"role", user ? "user" : "assistant"}, {"content", "a"}});
  }
  return messages;
}

struct Route {
  std::string label;
  std::string path;
  bool generates;  // max_tokens 1
};

struct Timed {
  int status = 0;
  double median_ms = 0;
};

Timed time_route(uint16_t port, const Route& route, int messages, int repetitions) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(600));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(ardvex::fallback_api_key())}};
  nlohmann::json body = {{"messages", messages_of(messages)}};
  if (route.generates) body["max_tokens"] = 1;
  const std::string text = body.dump();
  std::vector<double> times;
  Timed out;
  for (int i = 0; i < repetitions; ++i) {
    const auto t0 = Clock::now();
    auto res = client.Post(route.path, key, text, "application/json");
    const auto t1 = Clock::now();
    if (!res) fail(route.label + ": no answer");
    out.status = res->status;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  out.median_ms = times[times.size() / 2];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path model = argc > 1 ? fs::path(argv[1]) : fs::path("build/test-models/tiny-qwen2.gguf");
  const int messages = argc > 2 ? std::max(2, std::atoi(argv[2])) : 36000;
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const uint32_t context = argc > 4 ? static_cast<uint32_t>(std::max(512L, std::atol(argv[4]))) : 131072;
  if (!fs::is_regular_file(model)) fail("no model file " + model.string());
  const fs::path long_context = fs::temp_directory_path() / ("ardvex-long-context-" + std::to_string(::getpid()) + ".gguf");
  if (auto error = ardvex::testing::copy_model_with_header_value(model, long_context, "qwen2.context_length", context);
      !error.empty()) {
    fail(error);
  }
  const std::string file = long_context.string();
  struct Remove {
    fs::path path;
    ~Remove() { std::error_code ec; fs::remove(path, ec); }
  } remove{long_context};
  ardvex::bench::ServeProcess server("compare_long_conversation", ardvex::bench::ardvex_program(), file);

  const std::vector<Route> routes = {
      {"count_tokens", "/v1/messages/count_tokens", false},
      {"chat completion", "/v1/chat/completions", true},
      {"Messages", "/v1/messages", true},
  };
  const size_t body_bytes = nlohmann::json{{"messages", messages_of(messages)}}.dump().size();
  fmt::print("{} one-letter messages ({} bytes) against 10, median of {}, model {} (trained context {})\n\n",
             messages, body_bytes, repetitions, model.string(), context);
  fmt::print("| {:<16} | {:>6} | {:>12} | {:>13} | {:>8} |\n", "route", "status", "long ms", "10 messages ms",
             "ratio");
  fmt::print("|{:-<18}|{:->8}|{:->14}|{:->15}|{:->10}|\n", "", "", "", "", "");
  for (const Route& route : routes) {
    const Timed shorter = time_route(server.port, route, 10, repetitions);
    const Timed longer = time_route(server.port, route, messages, repetitions);
    fmt::print("| {:<16} | {:>6} | {:>12.1f} | {:>14.1f} | {:>8.1f} |\n", route.label, longer.status,
               longer.median_ms, shorter.median_ms, longer.median_ms / shorter.median_ms);
  }
  return 0;
}
