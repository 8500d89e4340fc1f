#include "ardvex/llamacpp/canary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(EngineCanary, OnlyRowsBeforeTheLastPositionCount) {
  struct Case {
    const char* label;
    std::vector<std::vector<float>> rows;
    bool finite;
  };
  const Case cases[] = {
      {"finite rows", {{0.1f, -3.0f}, {2.0f, 0.0f}, {1.0f, 1.0f}}, true},
      {"NaN in a checked row", {{0.1f, -3.0f}, {2.0f, kNan}, {1.0f, 1.0f}}, false},
      {"infinity in the first row", {{-kInf, 1.0f}, {2.0f, 0.0f}, {1.0f, 1.0f}}, false},
      {"NaN only in the last position's row is not looked at",
       {{0.1f, 0.2f}, {0.3f, 0.4f}, {kNan, kNan}},
       true},
      {"an empty checked row is not finite", {{0.1f, 0.2f}, {}, {0.5f, 0.6f}}, false},
      {"two positions check one row", {{0.5f}, {kNan}}, true},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> asked;
    const bool finite = canary_rows_finite(static_cast<int32_t>(c.rows.size()), [&](int32_t pos) {
      asked.push_back(pos);
      return std::span<const float>(c.rows[static_cast<size_t>(pos)]);
    });
    EXPECT_EQ(finite, c.finite) << c.label;
    EXPECT_EQ(asked.size(), c.rows.size() - 1) << c.label;
  }
}

TEST(EngineCanary, Verdicts) {
  const auto sound = canary_verdict(CanaryLogits{.all_finite = true});
  EXPECT_FALSE(sound.broken);
  EXPECT_EQ(sound.reason, "数值健全");
  const auto broken = canary_verdict(CanaryLogits{.all_finite = false});
  EXPECT_TRUE(broken.broken);
  EXPECT_EQ(broken.reason, "GPU logits 非有限（NaN/Inf）= 数值崩溃");
}

TEST(EngineCanary, TinyModelIsSound) {
  const auto result = run_gpu_canary(testing::tiny_chat_model());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->all_finite);
}

TEST(EngineCanary, NanLogitsAreBroken) {
  testing::TempDir dir;
  testing::TinyModelSpec spec;
  spec.vocab = std::filesystem::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf";
  spec.nan_logits = true;
  const auto model = dir.path() / "nan.gguf";
  ASSERT_EQ(testing::write_tiny_model(spec, model), "");
  const auto result = run_gpu_canary(model);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->all_finite);
  EXPECT_TRUE(canary_verdict(*result).broken);
}

TEST(EngineCanary, UnloadableFileIsAnError) {
  testing::TempDir dir;
  const auto missing = dir.path() / "missing.gguf";
  const auto result = run_gpu_canary(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "金丝雀: 加载模型失败 " + missing.string());
}

}  // namespace
}  // namespace ardvex::llamacpp
