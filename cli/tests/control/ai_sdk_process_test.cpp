// The `ai` toolkit's OpenAI provider streaming from a real `ardvex serve` on
// 127.0.0.1: a small node script (tests/sdk/ai_sdk_stream_test.js) runs
// `streamText`, whose provider validates every event of the Responses stream.
// Needs node on PATH and the toolkit that scripts/bootstrap installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using serve::testing::ServeProcess;

TEST(ServeAiSdkProcess, StreamTextEndsWithStopAndTheServersResponseId) {
  const auto node = platform::find_program_on_path("node");
  if (!node) GTEST_SKIP() << "node is not on PATH: the ai SDK test needs it";
  const fs::path modules = ARDVEX_AI_SDK_MODULES;
  ASSERT_TRUE(fs::exists(modules / "ai" / "package.json") && fs::exists(modules / "@ai-sdk" / "openai"))
      << "the ai SDK is not installed in " << modules << ": run scripts/bootstrap";

  ardvex::testing::TempHome home;
  // Answers "a" and then ends by itself, so the stream completes.
  const std::string model = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto client = ardvex::testing::run_child(
      *node, {(fs::path(ARDVEX_SDK_TESTS_DIR) / "ai_sdk_stream_test.js").string()},
      {{"NODE_PATH", modules.string()},
       {"ARDVEX_PORT", std::to_string(serve.port())},
       {"ARDVEX_API_KEY", std::string(fallback_api_key())},
       {"ARDVEX_MODEL", model}});
  EXPECT_EQ(client.status, 0) << client.out << client.err << "\nserve:\n" << serve.stderr_text();
  EXPECT_NE(client.out.find("ok"), std::string::npos) << client.out << client.err;
}

}  // namespace
}  // namespace ardvex::cli
