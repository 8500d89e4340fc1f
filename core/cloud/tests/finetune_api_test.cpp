#include "ardvex/cloud/finetune_api.hpp"

#include <gtest/gtest.h>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "test_env.hpp"

namespace ardvex::cloud {
namespace {

class CloudFinetuneApi : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ARDVEX_CLOUD_URL", cloud_.base_url() + "//"); }
  void sign_in() {
    key_ = cloud_.issue_api_key("me@x.io");
    ASSERT_TRUE(write_auth_in(*resolve_active_profile_dir(), {"me@x.io", key_, "k"}));
  }
  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
  testing::EnvGuard env_;
  std::string key_;
};

TEST_F(CloudFinetuneApi, WithoutAStoredKeyNothingIsSent) {
  EXPECT_EQ(fetch_recipes().error().message, "未登录云端账号——先 `ardvex auth login`");
  ASSERT_TRUE(write_auth_in(*resolve_active_profile_dir(), {"me@x.io", "", std::nullopt}));
  EXPECT_EQ(fetch_job("j").error().message, "未登录云端账号——先 `ardvex auth login`");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudFinetuneApi, RecipesDecodeWithDefaults) {
  sign_in();
  cloud_.set_recipes(
      R"([{"id":"a","title":"A"},{"id":"b","title":"B","input":{"kind":"chat_samples"},"mcBase":12.5,
      "caveat":null}])");
  auto recipes = fetch_recipes();
  ASSERT_TRUE(recipes.has_value()) << recipes.error().message;
  ASSERT_EQ(recipes->size(), 2u);
  const records::Recipe& a = (*recipes)[0];
  EXPECT_EQ(a.example, "");
  EXPECT_FALSE(a.caveat.has_value());
  EXPECT_EQ(a.input, records::RecipeInput{});
  EXPECT_EQ(a.estimatedMc, 0u);
  EXPECT_EQ((*recipes)[1].input.kind, "chat_samples");
  EXPECT_EQ((*recipes)[1].input.maxRows, 5000u);
  EXPECT_EQ((*recipes)[1].mcBase, 12.5);

  const auto seen = cloud_.requests_to("/v1/finetune/recipes");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-api-key"), key_);
  EXPECT_EQ(seen[0].header("origin"), "");

  for (const char* bad : {R"([{"id":"a","title":"A","estimatedMc":12.5}])",
                          R"([{"id":"a","title":"A","estimatedMc":-1}])", R"([{"title":"A"}])"}) {
    cloud_.set_recipes(bad);
    auto failed = fetch_recipes();
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_TRUE(failed.error().message.starts_with("Failed to read JSON: ")) << failed.error().message;
  }
}

TEST_F(CloudFinetuneApi, JobsAndTheirFailures) {
  sign_in();
  cloud_.put_job(R"({"id":"j1","recipeId":"r","status":"running","error":null,"phase":"train"})");
  cloud_.put_job(R"({"id":"j2","recipeId":"r","status":"failed","error":"oom"})");
  auto jobs = fetch_jobs();
  ASSERT_TRUE(jobs.has_value()) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_FALSE((*jobs)[0].error.has_value());
  EXPECT_EQ((*jobs)[0].phase, "train");
  EXPECT_EQ((*jobs)[1].error, "oom");

  auto cancelled = cancel_job("j1");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->status, "canceled");
  const auto cancel = cloud_.requests_to("/v1/finetune/j1/cancel");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].method, "POST");
  EXPECT_EQ(cancel[0].body, "");

  auto missing = fetch_job("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no such job");
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(fetch_download_grant("j1").error().message, "not ready");
}

TEST_F(CloudFinetuneApi, CreateSendsTheRowsOnceOrTwice) {
  sign_in();
  const std::vector<nlohmann::json> rows = {nlohmann::json::parse(R"(["苹果","apple"])")};
  CreateJobRequest glossary{"req-1", "mt", "term_pairs", rows, true, 1500};
  auto job = create_job(glossary);
  ASSERT_TRUE(job.has_value()) << job.error().message;
  EXPECT_EQ(job->status, "queued");
  auto posted = cloud_.requests_to("/v1/finetune");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].header("content-type"), "application/json");
  EXPECT_EQ(
      posted[0].body,
      R"({"confirmedMc":1500,"dataset":{"rows":[["苹果","apple"]]},"recipeId":"mt","requestId":"req-1","terms":[["苹果","apple"]]})");

  CreateJobRequest dialogue{"req-2", "chat", "chat_samples", {nlohmann::json::parse(R"({"messages":[]})")},
                            false,   0};
  EXPECT_EQ(records::write_record_compact(create_job_body(dialogue)),
            R"({"dataset":{"rows":[{"messages":[]}]},"recipeId":"chat","requestId":"req-2"})");
}

}  // namespace
}  // namespace ardvex::cloud
