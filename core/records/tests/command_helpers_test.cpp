#include "ardvex/records/command_helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ardvex/records/text_utils.hpp"

namespace ardvex::records {
namespace {

TEST(RecordsHelpers, StatisticsCells) {
  const SampleStats speed{"qwen", 4, 12.34, 12.25, 0.04, 10, 15};
  EXPECT_EQ(stat_row_one_decimal(speed), (Row{"qwen", "4", "12.3", "12.2", "0.0", "10.0", "15.0"}));
  const SampleStats mem{"qwen", 2, 1535.6, 2.5, 20.25, 1.5, 3.5};
  EXPECT_EQ(stat_row_memory(mem), (Row{"qwen", "2", "1536", "2", "20.2", "2", "4"}));

  struct DeviceCase {
    std::vector<GpuStatSample> samples;
    Row row;
  };
  auto sample = [](std::optional<std::string> device, std::optional<std::uint32_t> off,
                   std::optional<std::uint32_t> total, std::optional<std::uint64_t> vram, bool cpu) {
    return GpuStatSample{1, "m", std::move(device), off, total, vram, cpu, false};
  };
  const std::vector<DeviceCase> cases = {
      {{sample(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true)},
       {std::string(kNoDevice), "1", "1", "0", "—", "—"}},
      {{sample("RTX", 20, 33, 7421, false)}, {"RTX", "1", "0", "1", "20/33", "7421MiB"}},
      {{sample("RTX", 0, 33, std::nullopt, true), sample("RTX", 33, 33, 100, false)},
       {"RTX", "2", "1", "0", "16/33", "100MiB"}},
      {{sample("RTX", 20, std::nullopt, 10, false), sample("RTX", 21, std::nullopt, 20, false)},
       {"RTX", "2", "0", "0", "—", "15MiB"}},
  };
  for (const DeviceCase& c : cases) {
    const auto stats = device_stats_from_groups(group_gpu_samples(c.samples));
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(gpu_device_row(stats[0]), c.row);
  }
  const auto two = group_gpu_samples(
      {sample("A", {}, {}, {}, false), sample({}, {}, {}, {}, true), sample("A", {}, {}, {}, false)});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].loads, 2u);
  EXPECT_EQ(two[1].device, kNoDevice);
}

TEST(RecordsHelpers, FirstColumnShortened) {
  const std::string exact(36, 'a');
  const std::string long_name = std::string(20, 'b') + std::string(20, 'c');
  const std::string wide = "模型模型模型模型模型模型模型模型模型模型";  // 40 columns
  const auto rows = shorten_first_column({{exact, "1"}, {long_name, std::string(50, 'x')}, {wide}});
  EXPECT_EQ(rows[0][0], exact);
  EXPECT_EQ(rows[1][0], std::string(18, 'b') + "…" + std::string(17, 'c'));
  EXPECT_EQ(rows[1][1], std::string(50, 'x'));
  EXPECT_LE(display_width_narrow(rows[2][0]), 36u);
  EXPECT_NE(rows[2][0].find("…"), std::string::npos);
}

TEST(RecordsHelpers, SpeedsAndLatestSample) {
  EXPECT_EQ(mean_speed_per_model({{"a", {30.0, 3}}, {"b", {5.0, 0}}}),
            (std::map<std::string, double>{{"a", 10.0}}));
  EXPECT_FALSE(latest_gpu_sample({}).has_value());
  const std::vector<GpuStatSample> samples = {{5, "first"}, {9, "second"}, {9, "third"}, {2, "old"}};
  EXPECT_EQ(latest_gpu_sample(samples)->model, "third");
}

TEST(RecordsHelpers, CudaBuildChoice) {
  struct Case {
    std::vector<CudaVariant> index;
    std::string driver;
    std::optional<std::string> build;
  };
  const std::vector<Case> cases = {
      {{}, "cuda-12.4", "cuda_v12"},
      {{}, "cuda-12.3", std::nullopt},
      {{}, "cuda-12", std::nullopt},
      {{}, "cuda-12.4.1", std::nullopt},
      {{}, "rocm-6.0", std::nullopt},
      {{}, "cuda-13.0", "cuda_v12"},
      // The first entry the driver qualifies for, in table order: the
      // built-in one comes first, so a newer driver still gets cuda_v12.
      {{{13, 13, 0}}, "cuda-13.0", "cuda_v12"},
      {{{13, 13, 0}}, "cuda-13.1", "cuda_v12"},
      {{{13, 13, 0}}, "cuda-12.9", "cuda_v12"},
      {{{13, 13, 0}}, "cuda-12.3", std::nullopt},
      // An index entry raises the built-in floor; the next entry then qualifies.
      {{{12, 12, 8}, {13, 13, 0}}, "cuda-13.1", "cuda_v12"},
      {{{12, 13, 2}, {13, 13, 0}}, "cuda-13.1", "cuda_v13"},
      {{{12, 12, 8}, {11, 11, 8}}, "cuda-12.4", "cuda_v11"},
      {{{12, 12, 8}}, "cuda-12.4", std::nullopt},
      {{{12, 12, 1}}, "cuda-12.4", "cuda_v12"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_cuda_build(cuda_variant_table(c.index), c.driver), c.build) << c.driver;
}

TEST(RecordsHelpers, EmbeddingLimits) {
  struct Case {
    std::vector<std::string> inputs;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {{}, "input 为空或含空字符串"},
      {{"a", "  "}, "input 为空或含空字符串"},
      {std::vector<std::string>(2049, "a"), "input 条数 2049 超过上限 2048"},
      {std::vector<std::string>(2048, "a"), std::nullopt},
      {{std::string(1000000, 'a')}, std::nullopt},
      {{std::string(999999, 'a'), "中"}, std::nullopt},
      {{std::string(999999, 'a'), "中文"}, "input 总字符数 1000001 超过上限 1000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(embed_inputs_refusal(c.inputs), c.refusal) << c.inputs.size();
  EXPECT_EQ(total_input_chars({"中文", "ab", "😀"}), 5u);
}

TEST(RecordsHelpers, RequestToolCallsAndRows) {
  const std::vector<openai::ReqToolCall> calls = {
      {"1", {"f", ""}}, {"2", {"g", "   "}}, {"3", {"h", " {} "}}, {"4", {"k", "{\"a\":1}"}}};
  const auto converted = convert_request_tool_calls(calls);
  ASSERT_EQ(converted.size(), 4u);
  EXPECT_EQ(converted[0].arguments, "{}");
  EXPECT_EQ(converted[1].arguments, "{}");
  EXPECT_EQ(converted[2].arguments, " {} ");
  EXPECT_EQ(converted[3].arguments, "{\"a\":1}");
  EXPECT_EQ(converted[3].name, "k");
  const auto rows = index_rows_by_key({{"t", ParamOrigin::Builtin, "1"}, {"t", ParamOrigin::User, "2"}});
  EXPECT_EQ(rows.at("t").value, "2");
}

TEST(RecordsHelpers, BenchInputs) {
  EXPECT_TRUE(rate_is_less(1.0, 2.0));
  EXPECT_FALSE(rate_is_less(2.0, 2.0));
}

TEST(RecordsHelpers, KnowledgeBasesUsingAModel) {
  const std::vector<KbUse> kbs = {
      {1, "/data/docs", "bge-m3"},
      {2, "/", "BGE"},
      {3, "/notes/", "bge-m3"},
      {4, "/x/other", "e5"},
      {5, std::filesystem::path("/y/bad\xFFname"), "bge"},
  };
  auto resolve = [](std::string_view text) -> std::optional<std::string> {
    if (text == "BGE") return "bge-m3";
    return std::nullopt;
  };
  const auto names = kb_names_using_model(kbs, "bge-m3", "bge", resolve);
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "#2", "notes", "bad\xEF\xBF\xBDname"}));
  EXPECT_EQ(model_in_use_error("bge", {"docs", "#2"}),
            "「bge」还被 2 个知识库使用，请先删除这些知识库再删模型：docs、#2");
}

}  // namespace
}  // namespace ardvex::records
