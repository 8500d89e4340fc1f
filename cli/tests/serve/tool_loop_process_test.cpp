// An agent's tool loop against the real server: every turn the model must
// call a tool, and the next prompt carries the call back as the template
// renders it and then the tool's result. The runner keeps the states of
// prompts a later one may come back to; a turn's state is never such a
// prompt, so however long the loop runs the runner keeps no more than the
// last one. Counted from the runner's own log line for each state it saves.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;
using testing::ServeProcess;

constexpr int kTurns = 50;
constexpr std::string_view kSavedLine = "已保存提示状态";

// Short names: every token of a call is decoded under its grammar.
const json kStepTool = {{"type", "function"},
                        {"function",
                         {{"name", "go"},
                          {"parameters",
                           {{"type", "object"},
                            {"properties", {{"d", {{"type", "string"}, {"enum", {"l", "r"}}}}}},
                            {"required", {"d"}},
                            {"additionalProperties", false}}}}}};

// The `saved` count of each of the runner's saved-state lines, in order.
std::vector<int> saved_counts(const std::string& log) {
  std::vector<int> out;
  for (size_t at = log.find(kSavedLine); at != std::string::npos; at = log.find(kSavedLine, at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t field = line.find("saved=");
    if (field != std::string::npos) out.push_back(std::atoi(line.c_str() + field + 6));
  }
  return out;
}

class ServeToolLoopProcess : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ARDVEX_LOG", "ardvex=info,warn,ardvex_llamacpp::model_cell=debug", 1); }
  void TearDown() override { unsetenv("ARDVEX_LOG"); }
};

TEST_F(ServeToolLoopProcess, FiftyForcedCallsLeaveOneSavedState) {
  ardvex::testing::TempHome home;
  const auto model = ardvex::testing::test_models_dir() / "tiny-qwen2-tools.gguf";
  ServeProcess serve(home.path(), 0, model.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(120));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};

  json messages = {{{"role", "system"}, {"content", "Walk the maze."}},
                   {{"role", "user"}, {"content", "Go."}}};
  for (int turn = 0; turn < kTurns; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    const json body = {{"messages", messages},
                       {"tools", {kStepTool}},
                       {"tool_choice", "required"},
                       {"temperature", 0},
                       {"max_tokens", 120}};
    auto res = client.Post("/v1/chat/completions", key, body.dump(), "application/json");
    ASSERT_TRUE(res) << serve.stderr_text();
    ASSERT_EQ(res->status, 200) << res->body;
    const json message = json::parse(res->body).at("choices").at(0).at("message");
    ASSERT_TRUE(message.contains("tool_calls")) << res->body;
    const json call = message.at("tool_calls").at(0);
    messages.push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}});
    messages.push_back(
        {{"role", "tool"}, {"tool_call_id", call.at("id")}, {"content", turn % 2 ? "wall" : "open"}});
  }

  // The runner saves a turn's state once no request waits; the last turn's
  // save shows that it replaced the one before it.
  ASSERT_TRUE(testing::eventually([&] { return saved_counts(serve.stderr_text()).size() >= 2; }))
      << serve.stderr_text().substr(0, 4000);
  const std::vector<int> counts = saved_counts(serve.stderr_text());
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 1)
      << "saved states after each save, over " << counts.size() << " saves";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text().substr(0, 4000);
}

}  // namespace
}  // namespace ardvex::serve
