// A model file whose header carries a value llama.cpp asserts on (here a
// layer count of a billion, which would end the process with SIGABRT) as the
// real commands meet it: `probe`, `run`, `serve --model` and `serve load`
// refuse it by name and the runner that was asked to load it lives on.
#include <gtest/gtest.h>
#include <signal.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/pidfile.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;
using testing::ServeProcess;

constexpr std::string_view kNamedValue = "qwen2.block_count = 1000000000";

class CliHostileHeaderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    hostile_ = home_.path() / "hostile.gguf";
    ASSERT_EQ(ardvex::testing::copy_model_with_header_value(ardvex::testing::tiny_chat_model(), hostile_,
                                                            "qwen2.block_count", 1'000'000'000),
              "");
  }
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  static httplib::Result chat(httplib::Client& client) {
    const nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 2}};
    return client.Post("/v1/chat/completions", {{"Authorization", "Bearer " + std::string(fallback_api_key())}},
                       body.dump(), "application/json");
  }

  ardvex::testing::TempHome home_;
  fs::path hostile_;
};

TEST_F(CliHostileHeaderProcess, ProbeAndRunNameTheValueInsteadOfCrashing) {
  const auto probed = ardvex({"--json", "probe", hostile_.string(), "--check-runtime"});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto doc = nlohmann::json::parse(probed.out);
  EXPECT_EQ(doc["importable"], false);
  EXPECT_NE(doc["rejectReason"].get<std::string>().find(kNamedValue), std::string::npos) << doc.dump();
  EXPECT_EQ(doc["checkRuntime"]["supported"], nullptr) << doc.dump();

  const auto text = ardvex({"probe", hostile_.string()});
  EXPECT_NE(text.out.find("可运行    ✗ 模型文件头的数值超出引擎界限：" + std::string(kNamedValue)), std::string::npos)
      << text.out;

  const auto run = ardvex({"run", hostile_.string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(kNamedValue), std::string::npos) << run.err;
}

TEST_F(CliHostileHeaderProcess, ServeLoadRefusesItAndTheRunnerKeepsServing) {
  ServeProcess serve(home_.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  auto before = chat(client);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200) << before->body << serve.stderr_text();
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);

  const auto load = ardvex({"serve", "load", hostile_.string()});
  EXPECT_EQ(load.status, 1) << load.err;
  EXPECT_NE(load.err.find(kNamedValue), std::string::npos) << load.err;

  auto after = chat(client);
  ASSERT_TRUE(after) << serve.stderr_text();
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was not replaced";
  EXPECT_EQ(serve.stderr_text().find("GGML_ASSERT"), std::string::npos) << serve.stderr_text();

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

TEST_F(CliHostileHeaderProcess, ServeWithTheModelAnswersItsRefusal) {
  ServeProcess serve(home_.path(), 0, hostile_.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  auto res = chat(client);
  ASSERT_TRUE(res) << serve.stderr_text();
  EXPECT_NE(res->status, 200);
  EXPECT_NE(res->body.find(kNamedValue), std::string::npos) << res->body;
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);
  auto again = chat(client);
  ASSERT_TRUE(again) << serve.stderr_text();
  EXPECT_NE(again->body.find(kNamedValue), std::string::npos) << again->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was not replaced";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// A download cut short inside the tensor data: the header reads, the data
// does not reach the end its tensors claim. Named as such by `run` and by a
// server started with it, instead of as a load that merely failed.
TEST(CliIncompleteModelProcess, RunAndServeWithItNameTheMissingData) {
  ardvex::testing::TempHome home;
  const fs::path cut = home.path() / "cut.gguf";
  fs::copy_file(ardvex::testing::tiny_chat_model(), cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const auto ardvex = [&](const std::vector<std::string>& args) {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  };
  const std::string incomplete(llamacpp::kIncompleteFile);

  const auto run = ardvex({"run", cut.string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(incomplete), std::string::npos) << run.err;

  ServeProcess serve(home.path(), 0, cut.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 2}};
  auto res = client.Post("/v1/chat/completions",
                         {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                         "application/json");
  ASSERT_TRUE(res) << serve.stderr_text();
  EXPECT_NE(res->status, 200);
  EXPECT_NE(res->body.find(incomplete), std::string::npos) << res->body;

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// Header values the engine asserts on, written into the tiny model: those
// the header bounds know are refused by name before anything loads; one they
// do not know (a rope dimension count that is not the head length, which
// this architecture asserts on in its first graph) is caught by the first
// run in a child, which names the file and the engine's last line.
struct HostileCase {
  std::string name;
  std::vector<ardvex::testing::HeaderValue> values;
  std::string refusal;  // a piece of every command's refusal
  bool by_trial = false;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostile_cases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"KeyLengthZero", {{"qwen2.attention.key_length", 0u}}, "qwen2.attention.key_length = 0"},
      {"KeyLengthHuge", {{"qwen2.attention.key_length", 1u << 31}}, "qwen2.attention.key_length = 2147483648"},
      {"RopeDimensionsZero", {{"qwen2.rope.dimension_count", 0u}}, "qwen2.rope.dimension_count = 0"},
      {"RopeDimensionsHuge",
       {{"qwen2.rope.dimension_count", 1u << 31}},
       "qwen2.rope.dimension_count = 2147483648"},
      {"EpsilonNotANumber", {{"qwen2.attention.layer_norm_rms_epsilon", nan}}, "layer_norm_rms_epsilon = nan"},
      {"RopeDimensionsOfAnotherHead", {{"qwen2.rope.dimension_count", 8u}}, "的参数无法运行：", true},
  };
}

class CliHostileHeaderValueProcess : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    hostile_ = home_.path() / "hostile.gguf";
    ASSERT_EQ(ardvex::testing::copy_model_with_header_values(ardvex::testing::tiny_chat_model(), hostile_,
                                                             GetParam().values),
              "");
  }
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }

  ardvex::testing::TempHome home_;
  fs::path hostile_;
};

TEST_P(CliHostileHeaderValueProcess, ProbeImportAndRunRefuseItByName) {
  const std::string& refusal = GetParam().refusal;
  const auto probed = ardvex({"--json", "probe", hostile_.string()});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto doc = nlohmann::json::parse(probed.out);
  EXPECT_EQ(doc["importable"], false) << doc.dump();
  EXPECT_NE(doc.value("rejectReason", nlohmann::json()).dump().find(refusal), std::string::npos) << doc.dump();
  if (GetParam().by_trial) {
    // The file by its path, and the engine's last words before it ended.
    const std::string reason = doc.value("rejectReason", "");
    EXPECT_NE(reason.find("模型文件 " + hostile_.string() + " 的参数无法运行："), std::string::npos) << reason;
    EXPECT_NE(reason.find("GGML_ASSERT(n_embd_head == n_rot) failed"), std::string::npos) << reason;
  }

  const auto text = ardvex({"probe", hostile_.string()});
  EXPECT_NE(text.out.find("可运行    ✗ "), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("✓ 可作为模型加载运行"), std::string::npos) << text.out;

  const auto imported = ardvex({"import", "add", hostile_.string(), "--id", "hostile"});
  EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
  EXPECT_NE(imported.err.find(refusal), std::string::npos) << imported.err;
  EXPECT_EQ(ardvex({"--json", "list"}).out.find("hostile"), std::string::npos);

  const auto run = ardvex({"run", hostile_.string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Values, CliHostileHeaderValueProcess, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& c) { return c.param.name; });

// `/admin/load` (through `serve load`) of each hostile file, one after the
// other, on one server: every one is refused by name, the runner that was
// asked is the one that still answers, and no engine assert reached it.
TEST(CliHostileHeaderServeProcess, AdminLoadRefusesEachAndTheRunnerKeepsServing) {
  ardvex::testing::TempHome home;
  const auto ardvex = [&](const std::vector<std::string>& args) {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  };
  ServeProcess serve(home.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "Hello"}}}}, {"max_tokens", 2}};
  const auto chat = [&] {
    return client.Post("/v1/chat/completions",
                       {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                       "application/json");
  };
  auto before = chat();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200) << before->body << serve.stderr_text();
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);

  for (const auto& hostile : hostile_cases()) {
    SCOPED_TRACE(hostile.name);
    const fs::path file = home.path() / (hostile.name + ".gguf");
    ASSERT_EQ(ardvex::testing::copy_model_with_header_values(ardvex::testing::tiny_chat_model(), file,
                                                             hostile.values),
              "");
    const auto load = ardvex({"serve", "load", file.string()});
    EXPECT_EQ(load.status, 1) << load.err;
    EXPECT_NE(load.err.find(hostile.refusal), std::string::npos) << load.err;
    EXPECT_EQ(serve.children(), runners) << "the runner was replaced";
  }

  auto after = chat();
  ASSERT_TRUE(after) << serve.stderr_text();
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was replaced";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
