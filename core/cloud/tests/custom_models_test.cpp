#include "ardvex/cloud/custom_models.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::cloud {
namespace {

namespace fs = std::filesystem;
using records::CustomModel;

CustomModel model(std::string id, std::string job = "job-1") {
  return CustomModel{std::move(id),        "name", "recipe",    "(未知底模)", std::move(job), "model.gguf",
                     std::string(64, 'a'), 10,     "2026-01-01"};
}

class CloudCustomModels : public ::testing::Test {
 protected:
  fs::path registry() const { return *resolve_active_profile_dir() / "custom-models.json"; }
  void write_registry(const std::string& text) const { std::ofstream(registry(), std::ios::binary) << text; }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    const records::CustomModelStore store = load_custom_model_store().value();
    for (const auto& m : store.models) out.push_back(m.id);
    return out;
  }
  ardvex::testing::TempHome home_;
};

TEST(CloudCustomModelId, FollowsTheIdRule) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a/b", false},
      {"a\\b", false},
      {"a..b", false},
      {".hidden", false},
      {" lead", false},
      {"trail\t", false},
      {"a:b", false},
      {"a|b", false},
      {"a\u0085b", false},
      {"a\x01"
       "b",
       false},
      {"a\x7f", false},
      {"qwen-mt.v2-abc123", true},
      {"专属翻译模型", true},
      {"a b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_custom_model_id(c.id), c.valid) << c.id;
}

TEST_F(CloudCustomModels, MissingRegistryIsEmptyAndFirstSaveWritesThePrettyForm) {
  EXPECT_EQ(load_custom_model_store().value(), records::CustomModelStore{});
  EXPECT_FALSE(custom_models_change_stamp().has_value());
  ASSERT_TRUE(register_custom_model(model("m1")).has_value());
  EXPECT_TRUE(custom_models_change_stamp().has_value());
  const std::string text = ardvex::testing::read_file(registry());
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"models\": [\n    {\n      \"id\": \"m1\","))
      << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(fs::exists(registry().string() + ".tmp"));
}

TEST_F(CloudCustomModels, ReadingRulesAcceptExtrasAndRefuseDamage) {
  write_registry(
      R"({"models":[{"id":"a","name":"n","recipe_id":"r","base_id":"b","job_id":"j","gguf":"model.gguf",
      "sha256":"s","bytes":1,"created_at":"","extra":1}],"more":true})");
  auto store = load_custom_model_store();
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(store->version, 1u);
  ASSERT_TRUE(register_custom_model(model("b")).has_value());
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(ardvex::testing::read_file(registry()).find("\"version\": 1"), std::string::npos);

  const std::string damaged[] = {
      R"({"models":[{"id":"a","name":"n","recipe_id":"r","base_id":"b","job_id":"j","gguf":"g","sha256":"s","bytes":1}]})",
      R"({"models":[]} x)",
      R"({"models":[],"models":[]})",
      R"({"version":-1})",
  };
  for (const auto& text : damaged) {
    write_registry(text);
    auto bad = load_custom_model_store();
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().message, "自定义模型注册表损坏（请检查或删除）：" + registry().string());
    EXPECT_TRUE(bad.error().cause.has_value());
    auto refused = register_custom_model(model("c"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(ardvex::testing::read_file(registry()), text) << "a damaged registry is never overwritten";
  }
}

TEST_F(CloudCustomModels, RegisteringReplacesTheSameIdAtTheEnd) {
  ASSERT_TRUE(register_custom_model(model("a")).has_value());
  ASSERT_TRUE(register_custom_model(model("b")).has_value());
  CustomModel again = model("a");
  again.name = "second";
  ASSERT_TRUE(register_custom_model(again).has_value());
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(lookup_custom_model_entry("a").value()->name, "second");
  EXPECT_FALSE(lookup_custom_model_entry("A").value().has_value()) << "ids are case-sensitive";
}

TEST_F(CloudCustomModels, RefusesInvalidIdsAndCatalogNames) {
  auto bad = register_custom_model(model("../escape"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "非法模型 id（路径穿越/非法字符）：\"../escape\"");
  EXPECT_EQ(register_custom_model(model("a\nb")).error().message,
            "非法模型 id（路径穿越/非法字符）：\"a\\nb\"");

  const auto& catalog = models::builtin_catalog_models();
  ASSERT_FALSE(catalog.empty());
  std::string name = catalog.front().id;
  for (const auto& m : catalog) {
    if (!m.aliases.empty()) name = m.aliases.back();
  }
  auto clash = register_custom_model(model(name));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message, "模型 id 与精选库撞名：" + name + "（换个名）");
  EXPECT_FALSE(fs::exists(registry()));
}

TEST_F(CloudCustomModels, SaveFailuresNameTheFileAndLeaveTheRegistry) {
  ASSERT_TRUE(register_custom_model(model("a")).has_value());
  const std::string before = ardvex::testing::read_file(registry());
  const fs::path temp = registry().string() + ".tmp";

  // A folder in the way of the temporary file.
  fs::create_directories(temp / "x");
  auto unwritable = save_custom_model_store({});
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().message, "写 " + temp.string() + " 失败");
  EXPECT_EQ(unwritable.error().cause, std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(ardvex::testing::read_file(registry()), before);
  fs::remove_all(temp);

  // A non-empty folder in the way of the registry itself.
  fs::remove(registry());
  fs::create_directories(registry() / "x");
  auto unplaced = save_custom_model_store({});
  ASSERT_FALSE(unplaced.has_value());
  EXPECT_EQ(unplaced.error().message, "就位 " + registry().string() + " 失败");
  EXPECT_TRUE(unplaced.error().cause.has_value());
  EXPECT_TRUE(fs::exists(registry() / "x"));
}

TEST_F(CloudCustomModels, ConcurrentRegistrationsAllSurvive) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [i] { ASSERT_TRUE(register_custom_model(model("m" + std::to_string(i))).has_value()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids().size(), 8u);
}

TEST_F(CloudCustomModels, BusyLockGivesTheBusyText) {
  auto held = acquire_exclusive_file_lock(registry().string() + ".lock", "held");
  ASSERT_TRUE(held.has_value());
  auto busy = register_custom_model(model("a"));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "专属模型注册表正被另一进程修改，请稍后重试");
}

TEST_F(CloudCustomModels, RemovalDeletesTheFolderThenTheEntry) {
  ASSERT_TRUE(register_custom_model(model("keep")).has_value());
  ASSERT_TRUE(register_custom_model(model("gone")).has_value());
  fs::create_directories(custom_model_dir("gone"));
  std::ofstream(custom_model_gguf_path(model("gone"))) << "gguf";
  EXPECT_TRUE(custom_model_gguf_exists(model("gone")));
  std::ostringstream err;
  ASSERT_TRUE(remove_custom_model("gone", err).has_value());
  EXPECT_EQ(err.str(), "已删除专属模型「gone」\n");
  EXPECT_FALSE(fs::exists(custom_model_dir("gone")));
  EXPECT_EQ(ids(), (std::vector<std::string>{"keep"}));

  // Its folder already deleted by hand: still unregistered.
  ASSERT_TRUE(remove_custom_model("keep", err).has_value());
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(remove_custom_model("keep", err).error().message, "无此专属模型：keep");
}

TEST_F(CloudCustomModels, RemovalNeverFollowsAnIdOutOfTheModelsRoot) {
  // A registry edited by hand: its id would name a folder beside the root.
  const fs::path outside = models::resolve_models_root().parent_path() / "precious";
  fs::create_directories(outside);
  std::ofstream(outside / "file") << "keep me";
  write_registry(R"({"models":[{"id":"../precious","name":"n","recipe_id":"r","base_id":"b","job_id":"j",
      "gguf":"model.gguf","sha256":"s","bytes":1,"created_at":""}]})");
  std::ostringstream err;
  auto refused = remove_custom_model("../precious", err);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "非法模型 id（路径穿越/非法字符）：\"../precious\"");
  EXPECT_TRUE(fs::exists(outside / "file"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"../precious"}));
  EXPECT_EQ(err.str(), "");
}

TEST_F(CloudCustomModels, BaseCapabilityComesFromTheCatalog) {
  EXPECT_EQ(custom_model_base_capability(model("x")), kUnknownCapability);
  const auto& catalog = models::builtin_catalog_models();
  ASSERT_FALSE(catalog.empty());
  CustomModel m = model("x");
  m.base_id = catalog.front().id;
  EXPECT_EQ(custom_model_base_capability(m), static_cast<std::uint8_t>(catalog.front().category));
}

}  // namespace
}  // namespace ardvex::cloud
