// A model file whose header claims far more than any model's header holds (a
// string key of hundreds of MiB that is a hole of a sparse file, a few KiB
// on disk) as the real commands and the server meet it: each refuses it by
// the key's name without reading it, so no process of the engine grows by
// what the file claims, and the server that was asked keeps serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>

#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/hostile_gguf.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;
using testing::ServeProcess;

constexpr uint64_t kClaimedBytes = 700ull << 20;
// Far below the claim: what the engine takes for the tiny model itself.
constexpr uint64_t kSaneMemory = 400ull << 20;
constexpr std::string_view kRefusal = "模型文件头的数值超出引擎界限：general.description = ";

class CliOversizedHeaderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    hostile_ = home_.path() / "oversized.gguf";
    ASSERT_EQ(ardvex::testing::copy_model_with_sparse_keys(ardvex::testing::tiny_chat_model(), hostile_,
                                                           {{"general.description", kClaimedBytes}}),
              "");
  }
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  static httplib::Result post(httplib::Client& client, const std::string& path, const nlohmann::json& body) {
    return client.Post(path, {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                       "application/json");
  }

  ardvex::testing::TempHome home_;
  fs::path hostile_;
};

TEST_F(CliOversizedHeaderProcess, ProbeImportAndRunRefuseItWithoutReadingIt) {
  const auto probed = ardvex({"--json", "probe", hostile_.string()});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto doc = nlohmann::json::parse(probed.out);
  EXPECT_EQ(doc["importable"], false) << doc.dump();
  EXPECT_NE(doc.value("rejectReason", "").find(kRefusal), std::string::npos) << doc.dump();

  const auto imported = ardvex({"import", "add", hostile_.string(), "--id", "oversized"});
  EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
  EXPECT_NE(imported.err.find(kRefusal), std::string::npos) << imported.err;

  const auto run = ardvex({"run", hostile_.string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(kRefusal), std::string::npos) << run.err;

  EXPECT_LT(ardvex::testing::peak_child_memory(), kSaneMemory);
}

// The desktop's scan of other tools' folders meets it beside a good model
// and things named like models that are not files.
TEST_F(CliOversizedHeaderProcess, ImportScanListsItRefusedBesideTheGoodModel) {
  const fs::path folder = home_.path() / ".lmstudio" / "models" / "someone" / "pack";
  fs::create_directories(folder / "folder.gguf");
  fs::rename(hostile_, folder / "oversized.gguf");
  fs::copy_file(ardvex::testing::tiny_chat_model(), folder / "good.gguf");
  ASSERT_EQ(::mkfifo((folder / "pipe.gguf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero.gguf");

  const auto scanned = ardvex({"--json", "import", "scan"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  std::map<std::string, nlohmann::json> by_file;
  const auto doc = nlohmann::json::parse(scanned.out);
  for (const auto& c : doc["candidates"])
    by_file[fs::path(c["ggufPath"].get<std::string>()).filename().string()] = c;
  ASSERT_TRUE(by_file.contains("good.gguf")) << scanned.out;
  EXPECT_EQ(by_file["good.gguf"]["importable"], true);
  ASSERT_TRUE(by_file.contains("oversized.gguf")) << scanned.out;
  EXPECT_EQ(by_file["oversized.gguf"]["importable"], false);
  EXPECT_NE(by_file["oversized.gguf"]["rejectReason"].get<std::string>().find(kRefusal), std::string::npos);
  for (const char* other : {"folder.gguf", "pipe.gguf", "zero.gguf"})
    EXPECT_FALSE(by_file.contains(other) && by_file[other]["importable"] == true) << other;
  EXPECT_LT(ardvex::testing::peak_child_memory(), kSaneMemory);
}

TEST_F(CliOversizedHeaderProcess, ServeRefusesItOnEveryRouteAndKeepsServing) {
  ServeProcess serve(home_.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const nlohmann::json messages = {{{"role", "user"}, {"content", "Hello"}}};
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);

  const auto load = ardvex({"serve", "load", hostile_.string()});
  EXPECT_EQ(load.status, 1) << load.err;
  EXPECT_NE(load.err.find(kRefusal), std::string::npos) << load.err;

  // Named by path on each API, the refusal is the answer.
  const std::string model = hostile_.string();
  const std::vector<std::pair<std::string, nlohmann::json>> routes = {
      {"/v1/chat/completions", {{"model", model}, {"messages", messages}, {"max_tokens", 2}}},
      {"/v1/messages", {{"model", model}, {"messages", messages}, {"max_tokens", 2}}},
      {"/v1/responses", {{"model", model}, {"input", "Hello"}, {"max_output_tokens", 2}}},
  };
  for (const auto& [path, body] : routes) {
    SCOPED_TRACE(path);
    auto res = post(client, path, body);
    ASSERT_TRUE(res) << serve.stderr_text();
    EXPECT_NE(res->status, 200) << res->body;
    EXPECT_NE(res->body.find(kRefusal), std::string::npos) << res->body;
  }

  auto after = post(client, "/v1/chat/completions", {{"messages", messages}, {"max_tokens", 2}});
  ASSERT_TRUE(after) << serve.stderr_text();
  EXPECT_EQ(after->status, 200) << after->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was replaced";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
  // The front and the runner it waited for.
  EXPECT_LT(ardvex::testing::peak_child_memory(), kSaneMemory);
}

}  // namespace
}  // namespace ardvex::serve
