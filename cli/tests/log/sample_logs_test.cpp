// The sample logs in a private HOME: writers with their guards and rotation
// at 64 MiB (on sparse files), readers with their filters, the newest GPU
// sample, measured speeds and the memory reading of a live process.
#include "engine/sample_logs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "commands/log/stats.hpp"

namespace ardvex::cli::sample_logs {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kCap = 67'108'864;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file of `size` bytes that takes no disk space.
void make_sparse(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

TEST(CliSampleLogs, RotatesAtTheSizeLimit) {
  ardvex::testing::TempHome home;
  const fs::path log = speed_log_path();
  const fs::path older = home.data_root() / "logs" / "speedstat.1.jsonl";
  EXPECT_EQ(log, home.data_root() / "logs" / "speedstat.jsonl");

  // One byte short of the cap: the line goes into the same file.
  make_sparse(log, kCap - 1);
  record_speed_sample("m", 12.5, 30.0);
  EXPECT_FALSE(fs::exists(older));
  const std::string line = "{\"ts\":";
  EXPECT_GT(fs::file_size(log), kCap - 1);

  // At the cap: the file moves aside first and the line starts a new one.
  make_sparse(log, kCap);
  record_speed_sample("m", 12.5, 30.0);
  ASSERT_TRUE(fs::exists(older));
  EXPECT_EQ(fs::file_size(older), kCap);
  const std::string fresh = read_text(log);
  EXPECT_TRUE(fresh.starts_with(line)) << fresh;
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);

  // A second rotation keeps one older generation: the first one is gone.
  make_sparse(log, kCap + 5);
  record_speed_sample("m", 1.0, std::nullopt);
  EXPECT_EQ(fs::file_size(older), kCap + 5);
  const std::string newer = read_text(log);
  EXPECT_EQ(std::count(newer.begin(), newer.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(home.data_root() / "logs" / "speedstat.2.jsonl"));
}

TEST(CliSampleLogs, ARefusedRotationKeepsAppendingToTheFile) {
  ardvex::testing::TempHome home;
  const fs::path log = memory_log_path();
  // A folder with content where the rotated sibling goes: it can be neither
  // removed nor replaced by the rename.
  write_text(home.data_root() / "logs" / "memstat.1.jsonl" / "keep", "x");
  make_sparse(log, kCap);
  record_memory_sample({1, "m", 2, 3});
  record_memory_sample({4, "m", 5, 6});
  EXPECT_EQ(fs::file_size(log),
            kCap + 2 * std::string("{\"ts\":1,\"model\":\"m\",\"rss\":2,\"avail\":3}\n").size());
  EXPECT_TRUE(fs::is_directory(home.data_root() / "logs" / "memstat.1.jsonl"));
}

TEST(CliSampleLogs, WritersGuardAndStamp) {
  ardvex::testing::TempHome home;
  const double inf = std::numeric_limits<double>::infinity();
  for (const double rate : {0.0, -1.0, inf, std::nan("")}) record_speed_sample("m", rate, 5.0);
  EXPECT_FALSE(fs::exists(speed_log_path()));

  record_speed_sample("qwen3:8b", 12.5, 0.0);
  record_speed_sample("qwen3:8b", 1e-310, 40.25);  // a positive subnormal rate counts
  const auto speeds = read_speed_samples(speed_log_path());
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(speeds[0].tok_per_s, 12.5);
  EXPECT_FALSE(speeds[0].decode_tok_per_s);
  EXPECT_EQ(speeds[1].decode_tok_per_s, 40.25);
  const std::string text = read_text(speed_log_path());
  EXPECT_EQ(text.substr(0, text.find('\n')).find("decode_tok_per_s"), std::string::npos) << text;
  EXPECT_GT(speeds[0].ts, 1'700'000'000'000u);

  record_gpu_stat_sample("tiny", llamacpp::LoadInfo{}, true, false);
  record_gpu_stat_sample(
      "tiny",
      llamacpp::LoadInfo{.free_mib = 812, .device = "CUDA0", .offloaded_layers = 30, .total_layers = 40},
      false, false);
  const std::string gpu = read_text(gpu_log_path());
  EXPECT_NE(gpu.find(R"("model":"tiny","device":null,"offloaded_layers":null,"total_layers":null,)"
                     R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":false})"),
            std::string::npos)
      << gpu;
  EXPECT_NE(gpu.find(R"("device":"CUDA0","offloaded_layers":30,"total_layers":40,"free_vram_mib":812,)"
                     R"("on_cpu":false,"requested_on_cpu":false})"),
            std::string::npos)
      << gpu;

  record_kb_index_sample(-3, 120, 4500, "degraded");
  const auto index = read_index_samples(kb_index_log_path());
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].kb_id, -3);
  EXPECT_EQ(index[0].chunks, 120);
  EXPECT_EQ(index[0].elapsed_ms, 4500u);
  EXPECT_EQ(index[0].outcome, "degraded");
}

// Held-back speed samples reach the log together, each with the time it was
// recorded at, under the same guards as single ones: on flush, once a batch
// is full, and when the batch ends.
TEST(CliSampleLogs, ABatchOfSpeedSamplesIsWrittenTogether) {
  ardvex::testing::TempHome home;
  {
    SpeedSampleBatch batch;
    batch.record("m", 0.0, 5.0);  // refused, as a single sample is
    batch.record("m", 10.0, std::nullopt);
    batch.record("m", 20.0, 40.0);
    EXPECT_EQ(batch.held(), 2u);
    EXPECT_FALSE(fs::exists(speed_log_path())) << "nothing is written before the batch is";
    batch.flush();
    EXPECT_EQ(batch.held(), 0u);
    auto speeds = read_speed_samples(speed_log_path());
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0].tok_per_s, 10.0);
    EXPECT_FALSE(speeds[0].decode_tok_per_s);
    EXPECT_EQ(speeds[1].decode_tok_per_s, 40.0);
    EXPECT_LE(speeds[0].ts, speeds[1].ts);
    EXPECT_GT(speeds[0].ts, 1'700'000'000'000u);

    for (size_t i = 0; i < kSpeedBatchLines; ++i)
      batch.record("full", 1.0 + static_cast<double>(i), std::nullopt);
    EXPECT_EQ(batch.held(), 0u) << "a full batch is written at once";
    EXPECT_EQ(read_speed_samples(speed_log_path()).size(), 2u + kSpeedBatchLines);
    batch.record("last", 3.0, std::nullopt);
  }
  const auto speeds = read_speed_samples(speed_log_path());
  ASSERT_EQ(speeds.size(), 3u + kSpeedBatchLines) << "the batch writes what it holds when it ends";
  EXPECT_EQ(speeds.back().model, "last");
}

// A model served from a folder whose name is not UTF-8: its samples are
// written readable (the stray byte escaped), so they and every sample after
// them still count, for the GPU log as for the speeds; a raw line an older
// version left is skipped without hiding what follows it.
TEST(CliSampleLogs, SamplesOfAModelPathThatIsNotUtf8StayReadable) {
  ardvex::testing::TempHome home;
  // What an older version wrote for such a model: the raw bytes.
  write_text(speed_log_path(), "{\"ts\":1,\"model\":\"/old/mod\xff/b.gguf\",\"tok_per_s\":3.0}\n");
  const std::string odd = "/models/mod\xff/a.gguf";
  record_speed_sample(odd, 5.0, 10.0);
  record_speed_sample("qwen3:8b", 12.0, 20.0);
  record_gpu_stat_sample(odd, llamacpp::LoadInfo{}, true, false);
  record_gpu_stat_sample("qwen3:8b", llamacpp::LoadInfo{}, true, false);

  const auto speeds = read_speed_samples(speed_log_path());
  ASSERT_EQ(speeds.size(), 2u) << read_text(speed_log_path());
  EXPECT_EQ(speeds[0].model, "/models/mod\\xff/a.gguf");
  EXPECT_EQ(speeds[1].model, "qwen3:8b");
  const auto gpu = read_gpu_samples(gpu_log_path());
  ASSERT_EQ(gpu.size(), 2u) << read_text(gpu_log_path());
  EXPECT_EQ(gpu[1].model, "qwen3:8b");

  std::ostringstream stats;
  ASSERT_TRUE(log_cmd::run_stats_speed({.json = true}, stats, std::numeric_limits<uint64_t>::max()));
  std::vector<std::pair<std::string, int>> rows;
  for (const auto& row : nlohmann::json::parse(stats.str())) rows.emplace_back(row["label"], row["count"]);
  std::sort(rows.begin(), rows.end());
  const std::vector<std::pair<std::string, int>> expected = {{"a.gguf", 1}, {"qwen3:8b", 1}};
  EXPECT_EQ(rows, expected) << stats.str();
}

TEST(CliSampleLogs, ReadersSkipBadLinesAndFilter) {
  ardvex::testing::TempDir dir;
  const fs::path log = dir.path() / "speedstat.jsonl";
  write_text(dir.path() / "speedstat.1.jsonl", R"({"ts":100,"model":"/m/foo/model-q4.gguf","tok_per_s":5.0})"
                                               "\n");
  write_text(log,
             "\n"
             R"({"ts":200,"model":"qwen3:8b","tok_per_s":7.5,"decode_tok_per_s":9.0,"extra":[1]})"
             "\n"
             R"({"ts":300,"model":"D:\\models\\bar\\model-q4.gguf","tok_per_s":6.0,"decode_tok_per_s":8.0})"
             "\n"
             R"({"ts":400,"model":"qwen3:8b","tok_per_s":)");
  const auto all = read_speed_samples(log);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ts, 100u);  // the rotated sibling first
  EXPECT_EQ(all[1].ts, 200u);

  // One model file, wherever it lies.
  const auto foo = read_speed_samples(log, {.model_label = "model-q4.gguf"});
  ASSERT_EQ(foo.size(), 2u);
  EXPECT_EQ(foo[1].ts, 300u);
  EXPECT_TRUE(read_speed_samples(log, {.model_label = "Model-q4.gguf"}).empty());  // exact, case-sensitive
  EXPECT_TRUE(read_speed_samples(log, {.model_label = "foo"}).empty()) << "the folder names no model";
  const auto recent = read_speed_samples(log, {.since_ms = 200});
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].ts, 200u);

  const auto rates = mean_output_rate_by_label(all);
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_DOUBLE_EQ(rates.at("model-q4.gguf"), (5.0 + 8.0) / 2);  // older form: the overall rate
  EXPECT_DOUBLE_EQ(rates.at("qwen3:8b"), 9.0);

  const fs::path index = dir.path() / "kb-index.jsonl";
  write_text(index, R"({"ts":1,"kb_id":2,"chunks":3,"elapsed_ms":4,"outcome":"ok"})"
                    "\n"
                    R"({"ts":5,"kb_id":9,"chunks":3,"elapsed_ms":4,"outcome":"ok"})"
                    "\n");
  EXPECT_EQ(read_index_samples(index, {.kb_id = 9}).size(), 1u);
  EXPECT_TRUE(read_index_samples(dir.path() / "missing.jsonl").empty());
}

TEST(CliSampleLogs, NewestGpuSampleAndMemoryReading) {
  ardvex::testing::TempHome home;
  EXPECT_FALSE(last_gpu_stat_sample());
  write_text(gpu_log_path(),
             R"({"ts":5,"model":"a","device":null,"offloaded_layers":null,"total_layers":null,)"
             R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":true})"
             "\n"
             R"({"ts":9,"model":"b","device":null,"offloaded_layers":null,"total_layers":null,)"
             R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":true})"
             "\n"
             R"({"ts":9,"model":"c","device":null,"offloaded_layers":null,"total_layers":null,)"
             R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":true})"
             "\n"
             R"({"ts":7,"model":"d","device":null,"offloaded_layers":null,"total_layers":null,)"
             R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":true})"
             "\n");
  const auto newest = last_gpu_stat_sample();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->model, "c");  // among equal stamps the later line

  const auto own = sample_process_memory(platform::current_pid(), "qwen3:8b");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->model, "qwen3:8b");
  EXPECT_GT(own->rss, 0u);
  EXPECT_GT(own->avail, 0u);
  EXPECT_FALSE(sample_process_memory(0x7ffffff0u, "x"));
}

}  // namespace
}  // namespace ardvex::cli::sample_logs
