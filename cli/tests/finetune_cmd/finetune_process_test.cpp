// `ardvex finetune` as real processes in a private HOME against the fake
// cloud and an https file server whose CA only ARDVEX_CA_BUNDLE names: a
// job is checked, submitted, followed and downloaded, and the registered
// model is then listed and answers through `ardvex run`.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "ardvex/testing/tls_file_server.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;
using nlohmann::json;

class CliFinetuneProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud::write_auth_in(*resolve_active_profile_dir(),
                                     {"me@x.io", cloud_.issue_api_key("me@x.io"), "k"}));
    cloud_.set_recipes(R"([{"id":"style","title":"对话风格","capability":"chat","baseId":"tiny:brief",
        "input":{"kind":"chat_samples"},"mcBase":100,"mcPerKChar":2,"estimatedMc":120}])");
  }
  ChildResult ardvex(const std::vector<std::string>& args) {
    std::map<std::string, std::optional<std::string>> env;
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    env["ARDVEX_CLOUD_URL"] = cloud_.base_url();
    env["ARDVEX_CA_BUNDLE"] = tls_.ca_file().string();
    // The stale signed address fails every try: retries wait 10 ms units, not 1 s.
    env[models::kDownloadRetryUnitEnv] = "10";
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::TempDir work_;
  ardvex::testing::FakeCloud cloud_;
  ardvex::testing::TlsFileServer tls_{work_.path()};
  const fs::path model_ = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
};

TEST_F(CliFinetuneProcess, CheckSubmitFollowDownloadAndRun) {
  std::string samples;
  for (int i = 0; i < 8; ++i) {
    samples += R"({"messages":[{"role":"user","content":"第)" + std::to_string(i) +
               R"(个问题"},{"role":"assistant","content":"这是一个足够长的回答，编号)" + std::to_string(i) +
               R"("}]})" + "\n";
  }
  const fs::path data = work_.path() / "samples.jsonl";
  std::ofstream(data) << samples;

  const ChildResult checked = ardvex({"finetune", "validate", "style", data.string(), "--json"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  const json report = json::parse(checked.out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["count"], 8);

  // Standard input is not a terminal here: a charge needs -y.
  const ChildResult refused = ardvex({"finetune", "create", "style", data.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: 非交互终端下执行扣费操作需显式 -y / --yes"), std::string::npos)
      << refused.err;

  const ChildResult created = ardvex({"finetune", "create", "style", data.string(), "-y", "--json"});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string job_id = json::parse(created.out)["id"].get<std::string>();
  ASSERT_EQ(cloud_.requests_to("/v1/finetune").size(), 1u);

  const ChildResult status = ardvex({"finetune", "status", job_id});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "任务 " + job_id + "  状态 queued  食谱 style\n");
  const ChildResult early = ardvex({"finetune", "download", job_id});
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("Error: 任务尚未完成（当前状态 queued），产物未就绪"), std::string::npos)
      << early.err;

  cloud_.set_job_status(job_id, "done");
  tls_.add_file("/artifact/model.gguf", model_);
  tls_.expire("/artifact/model.gguf?sig=stale");
  const std::string sha = models::sha256_file(model_).value().sha256;
  const auto grant = [&](const std::string& sig) {
    return json{{"url", tls_.base_url() + "/artifact/model.gguf?sig=" + sig},
                {"sha256", sha},
                {"bytes", fs::file_size(model_)}}
        .dump();
  };
  cloud_.set_download_grants(job_id, {grant("stale"), grant("fresh")});
  const ChildResult downloaded = ardvex({"finetune", "download", job_id, "--json"});
  ASSERT_EQ(downloaded.status, 0) << downloaded.err;
  EXPECT_NE(downloaded.err.find("下载中断，重取签名 URL 续传（第 1/4 次）…"), std::string::npos)
      << downloaded.err;
  const json registered = json::parse(downloaded.out);
  EXPECT_EQ(registered["ok"], true);
  const std::string model_id = registered["id"].get<std::string>();
  EXPECT_EQ(model_id, "tiny-brief-" + job_id.substr(job_id.size() - 6));

  const ChildResult models = ardvex({"finetune", "models"});
  ASSERT_EQ(models.status, 0) << models.err;
  EXPECT_EQ(models.out, model_id + "\t✓\ttiny:brief\ttiny:brief·" + job_id.substr(job_id.size() - 6) + "\n");

  const ChildResult listed = ardvex({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("  " + model_id), std::string::npos) << listed.out;

  const ChildResult by_path = ardvex({"run", model_.string(), "hi"});
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  const ChildResult by_id = ardvex({"run", model_id, "hi"});
  ASSERT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_FALSE(by_id.out.empty());
  EXPECT_EQ(by_id.out, by_path.out);

  const ChildResult removed = ardvex({"finetune", "rm", model_id});
  ASSERT_EQ(removed.status, 0) << removed.err;
  const ChildResult gone = ardvex({"run", model_id, "hi"});
  EXPECT_EQ(gone.status, 1);
}

}  // namespace
}  // namespace ardvex::cli
