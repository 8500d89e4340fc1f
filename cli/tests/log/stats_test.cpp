// `log stats`: the --since window, group statistics, the tables (display
// width, ellipsis, alignment), the texts of each statistic and their JSON,
// and the pieces of the export's environment report.
#include "commands/log/stats.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/testing/temp_home.hpp"
#include "commands/log/log_cmd.hpp"

namespace ardvex::cli::log_cmd {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kNow = 1'800'000'000'000;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(CliLogStats, SinceWindow) {
  struct Case {
    std::optional<std::string> text;
    std::optional<uint64_t> cutoff;  // none with ok: no window
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"90", kNow - 90'000},
      {"90s", kNow - 90'000},
      {"7D", kNow - 7 * 86'400'000ull},
      {"0s", kNow},
      {" 30m ", kNow - 1'800'000},
      {"30 m", kNow - 1'800'000},
      {"5M", kNow - 300'000},  // upper-case M is minutes
      {"+2h", kNow - 7'200'000},
      {"45", kNow - 45'000},
      {"99999999999d", 0},          // before the epoch: saturates at 0
      {"18446744073709551615", 0},  // seconds × 1000 saturates
      {"1.5h", std::nullopt, false},
      {"-1d", std::nullopt, false},
      {"h", std::nullopt, false},
      {"2w", std::nullopt, false},
      {"5秒", std::nullopt, false},
      {"", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"18446744073709551616", std::nullopt, false},  // beyond 64 bits
      {"999999999999999999d", std::nullopt, false},   // seconds overflow
  };
  for (const Case& c : cases) {
    const auto got = parse_since_cutoff(c.text, kNow);
    ASSERT_EQ(got.has_value(), c.ok) << c.text.value_or("(none)");
    if (got) {
      EXPECT_EQ(*got, c.cutoff) << *c.text;
    } else {
      EXPECT_EQ(got.error().message(), "--since 须为 90s/30m/24h/7d 形式: " + *c.text);
    }
  }
}

TEST(CliLogStats, GroupSummary) {
  const auto even = summarize_group("g", {4.0, 1.0, 3.0, 2.0});
  EXPECT_EQ(even.count, 4u);
  EXPECT_DOUBLE_EQ(even.mean, 2.5);
  EXPECT_DOUBLE_EQ(even.median, 2.5);
  EXPECT_DOUBLE_EQ(even.stddev, std::sqrt(1.25));  // population form
  EXPECT_EQ(even.min, 1.0);
  EXPECT_EQ(even.max, 4.0);
  const auto odd = summarize_group("g", {9.0, 1.0, 2.0});
  EXPECT_DOUBLE_EQ(odd.median, 2.0);
  const auto one = summarize_group("g", {7.0});
  EXPECT_EQ(one.stddev, 0.0);
  EXPECT_EQ(one.median, 7.0);
}

TEST(CliLogStats, TablesPadByDisplayWidth) {
  std::ostringstream out;
  print_stats_table(out, {"模型", "次数"}, {{"a", "1"}, {"中文", "12"}});
  // Headers set the width when cells are narrower; numbers are right-aligned.
  EXPECT_EQ(out.str(), "模型 次数\na       1\n中文   12\n");

  // 40 wide characters (80 columns): 9 characters, "…", the last 8.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += i < 9 ? "一" : i >= 32 ? "二" : "三";
  std::ostringstream shortened;
  print_stats_table(shortened, {"模型"}, {{wide}});
  std::string expected_cell;
  for (int i = 0; i < 9; ++i) expected_cell += "一";
  expected_cell += "…";
  for (int i = 0; i < 8; ++i) expected_cell += "二";
  EXPECT_EQ(shortened.str(), "模型" + std::string(31, ' ') + "\n" + expected_cell + "\n");

  EXPECT_EQ(format_table_row({"ab", "7"}, {4, 3}), "ab     7");
  EXPECT_EQ(format_table_row({"abcdef", "1234"}, {4, 3}), "abcdef 1234");  // no cutting
}

TEST(CliLogStats, IndexGroupsInByteOrder) {
  ardvex::testing::TempDir dir;
  const fs::path file = dir.path() / "kb-index.jsonl";
  write_text(file, R"({"ts":1,"kb_id":9,"chunks":1,"elapsed_ms":1500,"outcome":"ok"})"
                   "\n"
                   R"({"ts":1,"kb_id":10,"chunks":1,"elapsed_ms":2000,"outcome":"ok"})"
                   "\n"
                   R"({"ts":1,"kb_id":2,"chunks":1,"elapsed_ms":500,"outcome":"ok"})"
                   "\n"
                   R"({"ts":1,"kb_id":2,"chunks":1,"elapsed_ms":1500,"outcome":"degraded"})"
                   "\n");
  std::ostringstream out;
  ASSERT_TRUE(run_stats_index({.file = file}, out, kNow));
  EXPECT_EQ(out.str(),
            "建索引耗时统计（秒，共 4 次构建）：\n"
            "库id 次数 均值 中位 标准差 最小 最大\n"
            "10      1  2.0  2.0    0.0  2.0  2.0\n"
            "2       2  1.0  1.0    0.5  0.5  1.5\n"
            "9       1  1.5  1.5    0.0  1.5  1.5\n");

  std::ostringstream one;
  ASSERT_TRUE(run_stats_index({.file = file, .json = true, .kb = 2}, one, kNow));
  EXPECT_EQ(one.str(), R"([{"label":"2","count":2,"mean":1.0,"median":1.0,"stddev":0.5,"min":0.5,"max":1.5}])"
                       "\n");
}

TEST(CliLogStats, SpeedNotesTheOlderForm) {
  ardvex::testing::TempDir dir;
  const fs::path file = dir.path() / "speedstat.jsonl";
  const uint64_t recent = kNow - 10'000;
  write_text(file, R"({"ts":1,"model":"/models/foo/model-q4.gguf","tok_per_s":10.0})"
                   "\n" +
                       std::string(R"({"ts":)") + std::to_string(recent) +
                       R"(,"model":"qwen3:8b","tok_per_s":4.0,"decode_tok_per_s":20.0})"
                       "\n" +
                       R"({"ts":)" + std::to_string(recent) +
                       R"(,"model":"qwen3:8b","tok_per_s":5.0,"decode_tok_per_s":30.0})"
                       "\n");
  std::ostringstream mixed;
  ASSERT_TRUE(run_stats_speed({.file = file}, mixed, kNow));
  EXPECT_EQ(mixed.str(),
            "生成速度统计（tok/s，共 3 次生成）：\n"
            "  注：其中 1 条来自旧版本，记的是含读入的端到端速度；其余是出字速度。\n"
            "      跨这两段时间比较请留意口径不同。\n"
            "模型          次数 均值 中位 标准差 最小 最大\n"
            "model-q4.gguf    1 10.0 10.0    0.0 10.0 10.0\n"
            "qwen3:8b         2 25.0 25.0    5.0 20.0 30.0\n");

  std::ostringstream windowed;
  ASSERT_TRUE(run_stats_speed({.since = "1m", .file = file}, windowed, kNow));
  EXPECT_TRUE(windowed.str().starts_with("生成速度统计（tok/s，共 2 次生成·近 1m）：\n模型"))
      << windowed.str();

  std::ostringstream old_only;
  ASSERT_TRUE(run_stats_speed({.file = file, .model = "D:\\x\\foo\\model-q4.gguf"}, old_only, kNow));
  EXPECT_EQ(old_only.str().find("注："), std::string::npos) << old_only.str();
  EXPECT_NE(old_only.str().find("model-q4.gguf "), std::string::npos) << old_only.str();

  std::ostringstream none;
  ASSERT_TRUE(run_stats_speed({.file = file, .model = "nothing"}, none, kNow));
  EXPECT_EQ(none.str(), "所选时段/模型无生成速度采样（serve 每完成一次生成记一条）。\n");
  std::ostringstream missing;
  ASSERT_TRUE(run_stats_speed({.file = dir.path() / "gone.jsonl"}, missing, kNow));
  EXPECT_EQ(missing.str(), "暂无生成速度采样：" + (dir.path() / "gone.jsonl").string() +
                               " 不存在。serve 运行且跑过生成后会自动记录。\n");

  std::ostringstream bad;
  const auto refused = run_stats_speed({.since = "1.5h", .file = file}, bad, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "--since 须为 90s/30m/24h/7d 形式: 1.5h");
  EXPECT_EQ(bad.str(), "");
}

// Models loaded by path from one folder are different models: each row is
// named by its file, in the speed and the memory tables alike.
TEST(CliLogStats, ModelFilesOfOneFolderAreRowsOfTheirOwn) {
  ardvex::testing::TempHome home;
  const fs::path logs = home.data_root() / "logs";
  write_text(logs / "speedstat.jsonl",
             R"({"ts":1,"model":"/m/test-models/a.gguf","tok_per_s":1.0,"decode_tok_per_s":10.0})"
             "\n"
             R"({"ts":2,"model":"/m/test-models/b.gguf","tok_per_s":1.0,"decode_tok_per_s":30.0})"
             "\n");
  write_text(logs / "memstat.jsonl", R"({"ts":1,"model":"/m/test-models/a.gguf","rss":104857600,"avail":1})"
                                     "\n"
                                     R"({"ts":2,"model":"/m/test-models/b.gguf","rss":209715200,"avail":1})"
                                     "\n");
  const auto labels = [](const std::string& document) {
    std::vector<std::string> out;
    for (const auto& row : nlohmann::json::parse(document)) out.push_back(row["label"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> expected = {"a.gguf", "b.gguf"};
  std::ostringstream speed;
  ASSERT_TRUE(run_stats_speed({.json = true}, speed, kNow));
  EXPECT_EQ(labels(speed.str()), expected) << speed.str();
  std::ostringstream memory;
  ASSERT_TRUE(run_stats_memory({.json = true}, memory, kNow));
  EXPECT_EQ(labels(memory.str()), expected) << memory.str();
  std::ostringstream one;
  ASSERT_TRUE(run_stats_speed({.json = true, .model = "/elsewhere/b.gguf"}, one, kNow));
  EXPECT_EQ(labels(one.str()), std::vector<std::string>{"b.gguf"}) << one.str();
}

TEST(CliLogStats, MemoryInMegabytes) {
  ardvex::testing::TempHome home;
  std::ostringstream empty;
  ASSERT_TRUE(run_stats_memory({.json = true}, empty, kNow));
  EXPECT_EQ(empty.str(), "[]\n");
  std::ostringstream missing;
  ASSERT_TRUE(run_stats_memory({}, missing, kNow));
  EXPECT_EQ(missing.str(), "暂无内存采样：" + (home.data_root() / "logs" / "memstat.jsonl").string() +
                               " 不存在。引擎运行且载入模型后会自动采样。\n");

  write_text(home.data_root() / "logs" / "memstat.jsonl", R"({"ts":1,"model":"m","rss":104857600,"avail":1})"
                                                          "\n"
                                                          R"({"ts":2,"model":"m","rss":209715200,"avail":1})"
                                                          "\n");
  std::ostringstream table;
  ASSERT_TRUE(run_stats_memory({}, table, kNow));
  EXPECT_EQ(table.str(),
            "内存占用统计（RSS·MB，共 2 条采样）：\n"
            "模型 样本 均值 中位 标准差 最小 最大\n"
            "m       2  150  150   50.0  100  200\n");
  std::ostringstream later;
  ASSERT_TRUE(run_stats_memory({.since = "1s"}, later, kNow));
  EXPECT_EQ(later.str(), "所选时段/模型无采样数据（引擎运行且有已加载模型时每 30s 采样一次）。\n");
}

TEST(CliLogStats, GpuLandings) {
  ardvex::testing::TempDir dir;
  const fs::path file = dir.path() / "gpustat.jsonl";
  std::ostringstream nothing;
  ASSERT_TRUE(run_stats_gpu({.file = file, .json = true}, nothing, kNow));
  EXPECT_EQ(
      nothing.str(),
      R"({"since":null,"total":0,"silent_cpu_fallback":0,"cpu_requested":0,"partial_offload":0,"devices":[]})"
      "\n");

  const auto line = [](std::string_view device, std::string_view layers, bool on_cpu, bool requested) {
    return fmt::format(
        R"({{"ts":5,"model":"m","device":{},{},"free_vram_mib":null,"on_cpu":{},"requested_on_cpu":{}}})"
        "\n",
        device, layers, on_cpu, requested);
  };
  write_text(file, line("\"CUDA0\"", R"("offloaded_layers":30,"total_layers":40)", false, false) +
                       line("\"CUDA0\"", R"("offloaded_layers":40,"total_layers":40)", false, false) +
                       line("\"CUDA0\"", R"("offloaded_layers":0,"total_layers":40)", true, false) +
                       line("null", R"("offloaded_layers":null,"total_layers":null)", true, true));
  std::ostringstream json;
  ASSERT_TRUE(run_stats_gpu({.since = "1d", .file = file, .json = true}, json, 1000));
  EXPECT_EQ(
      json.str(),
      R"({"since":"1d","total":4,"silent_cpu_fallback":1,"cpu_requested":1,"partial_offload":1,"devices":[)"
      R"x({"device":"(未解析/纯CPU)","loads":1,"landed_cpu":1,"partial_offload":0,"median_offloaded":null,)x"
      R"("median_total":null,"median_free_vram_mib":null},)"
      R"({"device":"CUDA0","loads":3,"landed_cpu":1,"partial_offload":1,"median_offloaded":30.0,)"
      R"("median_total":40.0,"median_free_vram_mib":null}]})"
      "\n");
  std::ostringstream text;
  ASSERT_TRUE(run_stats_gpu({.file = file}, text, kNow));
  EXPECT_EQ(text.str(),
            "GPU 诊断统计（共 4 次装载）：\n"
            "设备           装载 落CPU 部分offload 中位offload层 中位空闲VRAM\n"
            "(未解析/纯CPU)    1     1           0             —            —\n"
            "CUDA0             3     1           1         30/40            —\n"
            "关键信号：\n"
            "  ⚠ 静默退 CPU：1 次（请求 GPU 却实际落 CPU——Windows「假 GPU」信号）\n"
            "  · 纯 CPU 请求：1 次\n"
            "  · 部分 offload（模型偏大）：1 次\n");
  std::ostringstream window;
  ASSERT_TRUE(run_stats_gpu({.since = "1s", .file = file}, window, kNow));
  EXPECT_EQ(window.str(), "所选时段无 GPU 装载诊断（serve 每次装载模型记一条）。\n");
}

TEST(CliLogStats, EnvironmentReport) {
  EXPECT_EQ(gpu_last_load_line(std::nullopt), "unknown (serve 未装载过模型 / 无 gpustat 记录)");
  records::GpuStatSample none{.ts = 1, .model = "tiny", .on_cpu = true, .requested_on_cpu = true};
  EXPECT_EQ(gpu_last_load_line(none),
            "(未解析) offloaded=?/? vram_unknown on_cpu=true requested_on_cpu=true (model=tiny)");
  records::GpuStatSample gpu{.ts = 1,
                             .model = "m",
                             .device = "CUDA0",
                             .offloaded_layers = 30,
                             .total_layers = 40,
                             .free_vram_mib = 812};
  EXPECT_EQ(gpu_last_load_line(gpu),
            "CUDA0 offloaded=30/40 812MiB_free on_cpu=false requested_on_cpu=false (model=m)");

  const EnvFacts facts{.engine = "down",
                       .exported_at_ms = 42,
                       .cpu = "Some CPU",
                       .cpu_logical_cores = 8,
                       .ram_total_gb = 15.55,
                       .os_version = "Debian GNU/Linux 12 (bookworm)",
                       .kernel = "6.1.0",
                       .gpu_last_load = "x"};
  EXPECT_EQ(
      render_env_report(facts),
      "ardvex cli v0.4.9\nos=linux arch=x86_64\nengine=down\nexported_at_unix_ms=42\ncpu=Some CPU\n"
      "cpu_logical_cores=8\nram_total_gb=15.6\nos_version=Debian GNU/Linux 12 (bookworm)\nkernel=6.1.0\n"
      "gpu_last_load=x\n");

  ardvex::testing::TempHome home;
  write_text(home.data_root() / "profiles" / "default" / "config.toml", "serve_port = [not toml");
  EXPECT_EQ(engine_state_line(), "unknown (config 读取失败)");
}

}  // namespace
}  // namespace ardvex::cli::log_cmd
