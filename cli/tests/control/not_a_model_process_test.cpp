// A vision projector named where a model belongs, as users do when a folder
// holds both files: `run`, `serve load` and a request naming it say what the
// file is, instead of the load-failure text that blames memory or damage.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::ServeProcess;

ardvex::testing::ChildResult run_ardvex(const ardvex::testing::TempHome& home,
                                        const std::vector<std::string>& args) {
  return ardvex::testing::run_child(testing::ardvex_program(), args,
                                    {{"HOME", home.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
}

TEST(CliNotAModelProcess, RunNamesTheProjector) {
  ardvex::testing::TempHome home;
  const auto run = run_ardvex(home, {"run", ardvex::testing::tiny_vision_projector().string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(llamacpp::kIsProjector), std::string::npos) << run.err;

  const auto json =
      run_ardvex(home, {"--json", "run", ardvex::testing::tiny_vision_projector().string(), "hi"});
  EXPECT_EQ(json.status, 1);
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_NE(doc["error"].get<std::string>().find(llamacpp::kIsProjector), std::string::npos) << json.out;
}

TEST(CliNotAModelProcess, ServeNamesTheProjectorAndKeepsItsModel) {
  ardvex::testing::TempHome home;
  ServeProcess serve(home.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string projector = ardvex::testing::tiny_vision_projector().string();

  const auto load = run_ardvex(home, {"serve", "load", projector});
  EXPECT_EQ(load.status, 1) << load.err;
  EXPECT_NE(load.err.find(llamacpp::kIsProjector), std::string::npos) << load.err;

  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const auto chat = [&](const std::string& model) {
    const nlohmann::json body = {
        {"model", model}, {"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 2}};
    return client.Post("/v1/chat/completions",
                       {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                       "application/json");
  };
  auto refused = chat(projector);
  ASSERT_TRUE(refused) << serve.stderr_text();
  EXPECT_NE(refused->status, 200);
  EXPECT_NE(refused->body.find(llamacpp::kIsProjector), std::string::npos) << refused->body;

  // The model loaded before is restored and still answers.
  auto after = chat(ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(after) << serve.stderr_text();
  EXPECT_EQ(after->status, 200) << after->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
