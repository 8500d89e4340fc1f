#include "ardvex/cloud/recipes.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/finetune_api.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/records/command_output.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "test_env.hpp"

namespace ardvex::cloud {
namespace {

records::Recipe priced(std::string kind, double base, double per_k, std::uint64_t fixed = 0) {
  records::Recipe r;
  r.id = "r";
  r.input.kind = std::move(kind);
  r.mcBase = base;
  r.mcPerKChar = per_k;
  r.estimatedMc = fixed;
  return r;
}

TEST(CloudRecipes, Estimate) {
  struct Case {
    records::Recipe recipe;
    std::uint64_t chars;
    std::uint64_t mc;
  };
  const Case cases[] = {
      {priced("term_pairs", 200, 3), 1000, 215},
      {priced("chat_samples", 200, 3), 1000, 203},
      {priced("term_pairs", 0, 3, 777), 1'000'000, 777},
      {priced("term_pairs", -1, 3, 0), 1000, 0},
      {priced("chat_samples", 200.001, 0), 0, 201},
      {priced("chat_samples", 1e30, 0), 0, std::numeric_limits<std::uint64_t>::max()},
      {priced("chat_samples", 10, -100), 1000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_recipe_credits(c.recipe, c.chars), c.mc) << c.recipe.mcBase;
  EXPECT_EQ(format_mc_hours(1500), "1.50");
  EXPECT_EQ(format_mc_hours(0), "0.00");
}

TEST(CloudRecipes, DialogueRowsCountOnlyContents) {
  const std::vector<nlohmann::json> rows = {
      nlohmann::json::parse(R"(["苹果","apple"])"),
      nlohmann::json::parse(
          R"({"messages":[{"role":"assistant","content":"你好"},{"role":"user","content":7}]})"),
  };
  EXPECT_EQ(records::dataset_chars(rows), 2u + 5u + 2u);
}

class CloudRecipesRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ARDVEX_CLOUD_URL", cloud_.base_url());
    ASSERT_TRUE(
        write_auth_in(*resolve_active_profile_dir(), {"me@x.io", cloud_.issue_api_key("me@x.io"), "k"}));
    cloud_.set_recipes(R"([{"id":"mt","title":"t","baseId":"qwen:1b"},{"id":"plain","title":"p"}])");
  }
  ardvex::testing::TempHome home_;
  ardvex::testing::FakeCloud cloud_;
  testing::EnvGuard env_;
};

TEST_F(CloudRecipesRemote, LooksUpRecipesAndTheirBase) {
  EXPECT_EQ(fetch_recipe("mt").value().baseId, "qwen:1b");
  EXPECT_EQ(fetch_recipe("MT").error().message,
            "没有这个微调方案：MT——用 `ardvex finetune recipes` 查看可用方案");
  EXPECT_EQ(recipe_base_id("mt"), "qwen:1b");
  EXPECT_EQ(recipe_base_id("plain"), "(未知底模)");
  EXPECT_EQ(recipe_base_id("none"), "(未知底模)");
  cloud_.add_override("/v1/finetune/recipes", 500, "{}");
  EXPECT_EQ(recipe_base_id("mt"), "(未知底模)");
}

}  // namespace
}  // namespace ardvex::cloud
