// The import registries of the active profile: reading, the locked changes
// and the refusals of damaged or newer files.
#include "engine/import_registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli::import_cmd {
namespace {

records::ImportedModel entry(std::string id, std::string path = "/store/m/m.gguf") {
  return {std::move(id), "Name", "ollama", "Q4_K_M", "chat", std::move(path), "ab", 10, 20};
}

class CliImportRegistry : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = *resolve_active_profile_dir(); }
  void write(std::string_view name, std::string_view text) { std::ofstream(dir_ / name) << text; }
  std::string read(std::string_view name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ardvex::testing::TempHome home_;
  fs::path dir_;
};

TEST_F(CliImportRegistry, ReadsMissingPartialAndRefusesBadFiles) {
  auto empty = load_imported_models();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1u);
  EXPECT_TRUE(empty->models.empty());
  EXPECT_FALSE(find_imported_model("m").value());

  struct Case {
    std::string text;
    std::string error;  // empty: loads as an empty registry of version 1
  };
  const std::string file = (dir_ / kRegistryFile).string();
  const std::vector<Case> cases{
      {R"({"version":1})", ""},
      {R"({"models":[]})", ""},
      {"{\"version\":1}\n \t", ""},
      {R"({"version":2,"models":[]})", "导入模型注册表版本 2 高于本程序支持的 1（请升级 ardvex）：" + file},
      {R"({"version":1} x)", "导入模型注册表损坏（请检查或删除）：" + file},
      {R"({"version":1,"version":1})", "导入模型注册表损坏（请检查或删除）：" + file},
  };
  for (const auto& c : cases) {
    write(kRegistryFile, c.text);
    const auto loaded = load_imported_models();
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << c.text << ": " << loaded.error().render();
      EXPECT_EQ(loaded->version, 1u);
      EXPECT_TRUE(loaded->models.empty());
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().message(), c.error) << c.text;
      // A damaged file is never rewritten by a change.
      EXPECT_FALSE(upsert_imported_model(entry("m")));
      EXPECT_EQ(read(kRegistryFile), c.text);
    }
  }
}

TEST_F(CliImportRegistry, UpsertKeepsOneEntryPerIdAtTheEnd) {
  const auto twice =
      R"({"version":1,"models":[)"
      R"({"id":"a","name":"A","source":"s","quant":"","category":null,"gguf_path":"/a","sha256":"","bytes":1,"imported_at":2},)"
      R"({"id":"b","name":"B","source":"s","quant":"","category":null,"gguf_path":"/b","sha256":"","bytes":1,"imported_at":2},)"
      R"({"id":"a","name":"A2","source":"s","quant":"","category":null,"gguf_path":"/a","sha256":"","bytes":1,"imported_at":2}]})";
  write(kRegistryFile, twice);
  ASSERT_TRUE(upsert_imported_model(entry("a")));
  const auto loaded = load_imported_models();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->models.size(), 2u);
  EXPECT_EQ(loaded->models[0].id, "b");
  EXPECT_EQ(loaded->models[1], entry("a"));
  EXPECT_TRUE(is_imported("a"));
  EXPECT_FALSE(read(kRegistryFile).ends_with("\n"));
  EXPECT_NE(read(kRegistryFile).find("\n  \"version\": 1"), std::string::npos);

  EXPECT_TRUE(set_imported_category("a", "embed").value());
  EXPECT_EQ(load_imported_models()->models[1].category, "embed");
  EXPECT_FALSE(set_imported_category("zz", "embed").value());
  EXPECT_TRUE(remove_imported_model("a").value());
  EXPECT_FALSE(remove_imported_model("a").value());
  EXPECT_FALSE(is_imported("a"));
}

TEST_F(CliImportRegistry, InvalidIdIsRefusedBeforeTheLock) {
  // Another writer holds the lock.
  auto held = acquire_exclusive_file_lock(dir_ / "imported-models.json.lock", "held");
  ASSERT_TRUE(held);
  {
    // An id checked only after the lock would wait the whole ten minutes and
    // then fail busy; however slow the machine, the refusal comes first.
    const ardvex::testing::EnvSetting long_lock_wait(ardvex::kLockWaitEnv, "600000");
    const auto start = std::chrono::steady_clock::now();
    const auto refused = upsert_imported_model(entry("a/b"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "非法模型 id（路径穿越/非法字符）：a/b");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(10));
  }
  // A valid id waits 1 s (not 3 s) and fails busy.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "1000");
  const auto busy = upsert_imported_model(entry("a"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), kRegistryBusy);
}

TEST_F(CliImportRegistry, FindsAnEntryByAnotherPathToTheSameFile) {
  const fs::path weights = home_.path() / "store" / "w.gguf";
  fs::create_directories(weights.parent_path());
  std::ofstream(weights) << "w";
  ASSERT_TRUE(upsert_imported_model(entry("m", weights.string())));
  const auto other_text = (home_.path() / "store" / ".." / "store" / "w.gguf").string();
  const auto found = find_imported_model(other_text);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, "m");
  EXPECT_FALSE(find_imported_model("/nowhere.gguf").value());
  EXPECT_TRUE(imported_registry_mtime().has_value());
}

TEST_F(CliImportRegistry, IgnoreListCountsOnlyRealChanges) {
  EXPECT_EQ(modify_import_ignore_list({}, true).value(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / kIgnoreFile));
  EXPECT_EQ(modify_import_ignore_list({"A", "A"}, true).value(), 1u);
  EXPECT_EQ(load_import_ignore_list()->paths, (std::vector<std::string>{"A"}));
  const auto written = fs::last_write_time(dir_ / kIgnoreFile);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(modify_import_ignore_list({"A"}, true).value(), 0u);
  EXPECT_EQ(modify_import_ignore_list({"B"}, false).value(), 0u);
  EXPECT_EQ(fs::last_write_time(dir_ / kIgnoreFile), written);
  EXPECT_EQ(modify_import_ignore_list({"A", "B"}, false).value(), 1u);
  EXPECT_TRUE(load_import_ignore_list()->paths.empty());

  write(kIgnoreFile, R"({"version":3})");
  const auto newer = modify_import_ignore_list({"C"}, true);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().message(),
            "导入忽略清单版本 3 高于本程序支持的 1（请升级 ardvex）：" + (dir_ / kIgnoreFile).string());
}

}  // namespace
}  // namespace ardvex::cli::import_cmd
