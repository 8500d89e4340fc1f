// `config set models-dir <new> --migrate` as a real process: an imported
// model still runs after the move, and a move killed at each of its steps is
// finished (or undone) by the next run, leaving one copy only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/crash_point.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

class CliModelsDirMoveProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) const {
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    env["ARDVEX_MODELS_DIR"] = std::nullopt;
    env.emplace(kCrashPointEnv, std::nullopt);
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }
  ChildResult move_to(const fs::path& target, std::optional<std::string> crash_at = std::nullopt) const {
    return ardvex({"config", "set", "--migrate", "-y", "--", "models-dir", target.string()},
                  {{kCrashPointEnv, crash_at}});
  }
  void import_model(const std::string& file) const {
    const ChildResult added =
        ardvex({"import", "add", (ardvex::testing::test_models_dir() / file).string(), "-y"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  std::string imported_path() const {
    const ChildResult listed = ardvex({"--json", "import", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return nlohmann::json::parse(listed.out)["models"][0]["ggufPath"];
  }
  fs::path old_root() const { return home_.data_root() / "models"; }
  fs::path record() const { return home_.data_root() / "profiles" / "default" / "models-dir-move.json"; }

  // The model lives in `root` only, and the registry names it there.
  void expect_only_in(const fs::path& root, const std::string& id, const std::vector<fs::path>& others) const {
    EXPECT_TRUE(fs::is_regular_file(root / id / (id + ".gguf"))) << root;
    EXPECT_TRUE(fs::is_regular_file(root / ".manifests" / (id + ".json"))) << root;
    EXPECT_EQ(imported_path(), (root / id / (id + ".gguf")).string());
    for (const fs::path& other : others) {
      for (const char* item : {".blobs", ".manifests", ".ardvex-migrating"})
        EXPECT_FALSE(fs::exists(other / item)) << other / item;
      EXPECT_FALSE(fs::exists(other / id)) << other;
    }
    EXPECT_FALSE(fs::exists(root / ".ardvex-migrating"));
    EXPECT_FALSE(fs::exists(record()));
  }

  ardvex::testing::TempHome home_;
};

TEST_F(CliModelsDirMoveProcess, AnImportedModelRunsAfterTheModelsFolderMoved) {
  import_model("tiny-qwen2-brief.gguf");
  const fs::path new_root = home_.path() / "m2";
  const ChildResult moved = move_to(new_root);
  ASSERT_EQ(moved.status, 0) << moved.err;
  expect_only_in(new_root, "tiny-qwen2-brief", {old_root()});
  const ChildResult run = ardvex({"run", "tiny-qwen2-brief", "hi"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Steps in the order a move passes them: the record, each item staged and
// renamed into place (store folders first, then model folders), the copy
// complete, the setting switched, the registry repointed, the old copies gone.
TEST_F(CliModelsDirMoveProcess, AMoveKilledAtAnyStepFinishesWhenRunAgain) {
  const char* steps[] = {
      "move:recorded",         "move:staged:.blobs",  "move:moved:.blobs", "move:moved:.manifests",
      "move:staged:tiny-bert", "move:moved:tiny-bert", "move:copied",       "move:switched",
      "move:repointed",        "move:deleted",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    fs::remove_all(home_.data_root());
    const fs::path new_root = home_.path() / "m2";
    fs::remove_all(new_root);
    import_model("tiny-bert.gguf");

    const ChildResult killed = move_to(new_root, step);
    ASSERT_EQ(killed.status, -1) << "killed at the step: " << killed.err;
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_NE(ardvex({"doctor"}).out.find("⚠ 模型目录迁移未完成（"), std::string::npos);
    const ChildResult rerun = move_to(new_root);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.out.find("✓ 已迁移 1 个模型到 " + new_root.string()), std::string::npos) << rerun.out;
    EXPECT_EQ(load_config()->models_dir, new_root.string());
    expect_only_in(new_root, "tiny-bert", {old_root()});
  }
}

// Asked for another folder after a kill, the half-filled one is emptied of
// what the move put there and the store goes to the folder now chosen.
TEST_F(CliModelsDirMoveProcess, AMoveKilledMidwayIsUndoneWhenAnotherFolderIsChosen) {
  import_model("tiny-bert.gguf");
  const fs::path abandoned = home_.path() / "m2";
  const fs::path chosen = home_.path() / "m3";
  ASSERT_EQ(move_to(abandoned, "move:moved:.manifests").status, -1);
  ASSERT_TRUE(fs::exists(abandoned / ".blobs"));
  const ChildResult moved = move_to(chosen);
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(load_config()->models_dir, chosen.string());
  expect_only_in(chosen, "tiny-bert", {old_root(), abandoned});
}

}  // namespace
}  // namespace ardvex::cli
