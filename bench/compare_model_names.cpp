// What the model name of a request costs: one-token chat completions naming
// the served file, an alias an SDK sends (gpt-4o), "default", and GET
// /v1/models, side by side against a real `ardvex serve --model FILE`.
// Run: cmake --build build --target compare_model_names ardvex ardvex_test_models &&
//      build/bin/compare_model_names [MODEL.gguf] [requests]
// (MODEL defaults to build/test-models/tiny-qwen2.gguf; `ardvex` is taken
// from the folder of this program, or from ARDVEX_BIN to measure another build.) Each row: p50 and p99 over
// keep-alive requests after a warm-up, the p50 above the row naming the file, and the ratio of the two p50s.
#include <cpp-httplib/httplib.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/common/config.hpp"
#include "bench_serve_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 20;

[[noreturn]] void fail(const std::string& why) { ardvex::bench::fail("compare_model_names", why); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Row {
  std::string label;
  std::optional<std::string> model;  // nothing: GET /v1/models
};

std::vector<double> latencies_ms(uint16_t port, const Row& row, int requests) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(std::chrono::seconds(60));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(ardvex::fallback_api_key())}};
  std::string body;
  if (row.model) {
    body = nlohmann::json{
        {"model", *row.model},
        {"messages", {{{"role", "user"}, {"content", "Hello"}}}},
        {"max_tokens", 1},
        {"temperature",
         0}}.dump();
  }
  std::vector<double> out;
  for (int i = 0; i < kWarmUp + requests; ++i) {
    const auto t0 = Clock::now();
    auto res = row.model ? client.Post("/v1/chat/completions", key, body, "application/json")
                         : client.Get("/v1/models", key);
    const auto t1 = Clock::now();
    if (!res || res->status != 200) fail(row.label + ": request failed" + (res ? ": " + res->body : ""));
    if (i >= kWarmUp) out.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path model = argc > 1 ? fs::path(argv[1]) : fs::path("build/test-models/tiny-qwen2.gguf");
  const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  if (!fs::is_regular_file(model)) fail("no model file " + model.string());
  const std::string file = fs::absolute(model).string();

  ardvex::bench::ServeProcess server("compare_model_names", ardvex::bench::ardvex_program(), file);
  const std::vector<Row> rows = {
      {"chat naming the file", file},
      {"chat naming gpt-4o", "gpt-4o"},
      {"chat naming default", "default"},
      {"GET /v1/models", std::nullopt},
  };
  fmt::print("{} requests per row after {} to warm up, model {}\n\n", requests, kWarmUp, file);
  fmt::print("| {:<22} | {:>8} | {:>8} | {:>14} | {:>6} |\n", "request", "p50 ms", "p99 ms", "p50 over file",
             "ratio");
  fmt::print("|{:-<24}|{:->10}|{:->10}|{:->16}|{:->8}|\n", "", "", "", "", "");
  double file_p50 = 0;
  for (const Row& row : rows) {
    const auto times = latencies_ms(server.port, row, requests);
    const double p50 = percentile(times, 0.5);
    const double p99 = percentile(times, 0.99);
    if (file_p50 == 0) file_p50 = p50;
    fmt::print("| {:<22} | {:>8.2f} | {:>8.2f} | {:>14.2f} | {:>6.2f} |\n", row.label, p50, p99,
               p50 - file_p50, p50 / file_p50);
  }
  return 0;
}
