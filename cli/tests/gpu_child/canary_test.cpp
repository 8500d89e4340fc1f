#include "commands/gpu_child/canary.hpp"

#include <gtest/gtest.h>

namespace ardvex::cli {
namespace {

TEST(CliCanary, VerdictLines) {
  struct Case {
    const char* label;
    CanaryVerdict verdict;
    const char* line;
  };
  const Case cases[] = {
      {"sound", canary_verdict_from(llamacpp::CanaryLogits{.all_finite = true}),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":true,\"reason\":\"数值健全\",\"verdict\":\"ok\"}\n"},
      {"broken", canary_verdict_from(llamacpp::CanaryLogits{.all_finite = false}),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"GPU logits 非有限（NaN/Inf）= "
       "数值崩溃\",\"verdict\":\"broken\"}\n"},
      {"failed run", canary_verdict_from(std::unexpected(std::string("金丝雀: 分词失败"))),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"金丝雀无法测量（非 GPU 崩溃）: "
       "金丝雀: 分词失败\",\"verdict\":\"unknown\"}\n"},
      {"panic", canary_panic_verdict(),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"金丝雀探针 panic（可能坏/不支持模型，非 GPU "
       "崩溃）\",\"verdict\":\"unknown\"}\n"},
      {"quotes and a path that is not UTF-8",
       canary_verdict_from(std::unexpected(std::string("金丝雀: 加载模型失败 /m/\"a\"\xff.gguf"))),
       "ARDVEX_CANARY_VERDICT {\"gpu_finite\":false,\"reason\":\"金丝雀无法测量（非 GPU 崩溃）: 金丝雀: "
       "加载模型失败 /m/\\\"a\\\"\xEF\xBF\xBD.gguf\",\"verdict\":\"unknown\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(canary_verdict_line(c.verdict), c.line) << c.label;
}

}  // namespace
}  // namespace ardvex::cli
