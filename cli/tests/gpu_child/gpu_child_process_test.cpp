// The hidden GPU children as their starters see them: real `ardvex`
// processes in a private HOME.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::cli {
namespace {

std::filesystem::path ardvex_program() {
  return testing::test_bin_dir() / "ardvex";
}

TEST(CliGpuDiscoverProcess, JsonReportSelectsTheCpuAndWritesTheCache) {
  testing::TempHome home;
  const auto result = testing::run_child(ardvex_program(), {"__gpu-discover", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto file = platform::read_whole_file(home.data_root() / "gpu-discover.json");
  ASSERT_TRUE(file) << "no cache written";
  EXPECT_EQ(result.out, *file + "\n");

  const auto doc = nlohmann::json::parse(result.out);
  EXPECT_EQ(doc["schema"], 2);
  EXPECT_EQ(doc["engine_version"], "0.4.9");
  EXPECT_EQ(doc["driver"], "unknown");
  EXPECT_EQ(doc["selected"], "cpu");
  EXPECT_EQ(doc["cuda_recommended"], false);
  ASSERT_TRUE(doc["devices"].is_array());
  ASSERT_FALSE(doc["devices"].empty());
  EXPECT_EQ(doc["devices"][0]["backend"], "cpu");
  EXPECT_EQ(doc["devices"][0]["device_type"], "cpu");
  // Unknown outside NVIDIA's driver, and written as null rather than left out.
  EXPECT_TRUE(doc["devices"][0]["compute_capability"].is_null());
  EXPECT_EQ(doc["dropped"], nlohmann::json::array());
  const auto cache = load_gpu_discovery_cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(gpu_discovery_to_json(*cache), *file);
}

TEST(CliGpuDiscoverProcess, TextReportForPeople) {
  testing::TempHome home;
  const auto result = testing::run_child(ardvex_program(), {"__gpu-discover"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("GPU 发现：选中后端=cpu · 驱动=unknown\n  [0] ")) << result.out;
  EXPECT_NE(result.out.find(" · cpu · cpu/"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("CC "), std::string::npos) << result.out;
  EXPECT_TRUE(load_gpu_discovery_cache());
}

TEST(CliCanaryProcess, VerdictLines) {
  testing::TempHome home;
  testing::TempDir dir;
  testing::TinyModelSpec spec;
  spec.vocab = std::filesystem::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf";
  spec.nan_logits = true;
  const auto nan_model = dir.path() / "nan.gguf";
  ASSERT_EQ(testing::write_tiny_model(spec, nan_model), "");
  const auto not_a_model = dir.path() / "notes.gguf";
  {
    std::FILE* f = std::fopen(not_a_model.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a model", f);
    std::fclose(f);
  }

  struct Case {
    std::filesystem::path model;
    std::string line;
  };
  const Case cases[] = {
      {testing::tiny_chat_model(),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":true,\"reason\":\"数值健全\",\"verdict\":\"ok\"}\n"},
      {nan_model,
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"GPU logits 非有限（NaN/Inf）= "
       "数值崩溃\",\"verdict\":\"broken\"}\n"},
      {not_a_model,
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"金丝雀无法测量（非 GPU 崩溃）: "
       "金丝雀: 加载模型失败 " +
           not_a_model.string() + "\",\"verdict\":\"unknown\"}\n"},
  };
  for (const auto& c : cases) {
    const auto result = testing::run_child(ardvex_program(), {"__canary", c.model.string()});
    EXPECT_EQ(result.status, 0) << c.model << "\n" << result.err;
    EXPECT_EQ(result.out, c.line) << c.model;
  }
}

}  // namespace
}  // namespace ardvex::cli
