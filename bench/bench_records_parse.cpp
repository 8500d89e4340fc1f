// Reading a 1 MiB chat request body: the strict record reader against a plain
// nlohmann-json parse of the same bytes.
//
// Run: build/bin/bench_records_parse   (Release or RelWithDebInfo build)
// Prints Google Benchmark's table, then MB/s of each reader and its ratio to
// the plain parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/record_io.hpp"

namespace {

// A realistic long conversation: plain and multi-part messages, escapes,
// non-ASCII text, tool calls and tool definitions, about 1 MiB in all.
const std::string& chat_body() {
  static const std::string body = [] {
    nlohmann::json messages = nlohmann::json::array();
    const std::string para =
        "The quick brown fox jumps over the lazy dog. \"Quoted\" text, a\ttab and a\nnew line; "
        "中文内容与 emoji 😀 mixed in. ";
    for (int i = 0; messages.dump().size() < (1u << 20) - 4096; ++i) {
      if (i % 5 == 3) {
        messages.push_back(
            {{"role", "user"},
             {"content",
              {{{"type", "text"}, {"text", para + para}},
               {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo="}}}}}}});
      } else if (i % 5 == 4) {
        messages.push_back({{"role", "assistant"},
                            {"content", nullptr},
                            {"tool_calls",
                             {{{"id", "call_" + std::to_string(i)},
                               {"function", {{"name", "lookup"}, {"arguments", R"({"q":"fox","n":3})"}}}}}}});
      } else {
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", para + para + para}});
      }
    }
    nlohmann::json body_json = {
        {"model", "qwen2.5-7b-instruct"},
        {"messages", messages},
        {"stream", true},
        {"temperature", 0.7},
        {"max_tokens", 512},
        {"tools",
         {{{"type", "function"}, {"function", {{"name", "lookup"}, {"parameters", {{"type", "object"}}}}}}}},
    };
    return body_json.dump();
  }();
  return body;
}

void BM_StrictChatRequest(benchmark::State& state) {
  const std::string& body = chat_body();
  for (auto _ : state) {
    auto req = ardvex::records::read_request_body<ardvex::records::openai::ChatRequest>(body);
    if (!req) state.SkipWithError(req.error().context.c_str());
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_StrictChatRequest)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& body = chat_body();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput for the closing ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) mb_per_s_[run.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void print_ratios() const {
    const auto base = mb_per_s_.find("BM_NlohmannParse");
    std::printf("\nbody: %zu bytes\n%-24s %10s %8s\n", chat_body().size(), "reader", "MB/s", "ratio");
    for (const auto& [name, mbs] : mb_per_s_) {
      const double ratio = base == mb_per_s_.end() ? 0.0 : base->second / mbs;
      std::printf("%-24s %10.1f %8.2f\n", name.c_str(), mbs, ratio);
    }
    std::printf("(ratio: time relative to the plain nlohmann parse)\n");
  }

 private:
  std::map<std::string, double> mb_per_s_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
