#include "ardvex/models/models_dir_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ardvex/models/manifest.hpp"
#include "ardvex/models/models_dir_move.hpp"
#include "ardvex/models/store_remove.hpp"
#include "relocation_support.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using namespace ardvex::models::test;

namespace {

const std::string kShared(4096, 's');
const std::vector<std::pair<std::string, std::string>> kA{{"a.gguf", "weights of a"},
                                                          {"mmproj.gguf", kShared}};
const std::vector<std::pair<std::string, std::string>> kB{{"b.gguf", "weights of b"},
                                                          {"mmproj.gguf", kShared}};

std::uint64_t links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
}

}  // namespace

// Two models sharing a blob: the new root ends complete, with the shared
// blob stored once and linked into both views; the old root keeps no store
// file once the pointer has switched.
TEST(ModelsDirMigration, MovesTheStoreWithSharedBlobsAndEmptiesTheOldRoot) {
  TwoRoots roots;
  const fs::path old_root = roots.src.path();
  const fs::path new_root = roots.dst.path() / "models";
  roots.install(old_root, "fam:a", kA);
  const auto b = roots.install(old_root, "fam:b", kB);
  write_file(old_root / "plain-folder" / "notes.txt", "a plain model folder");

  // Three model folders; .blobs, .manifests and .store-format are none.
  auto estimate = estimate_models_dir(old_root);
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->count, 3u);
  std::vector<MigrationProgress> seen;
  bool switched = false;
  ModelsRootMoveHooks hooks;
  hooks.switch_pointer = [&](const std::optional<std::string>&) -> StoreResult<void> {
    switched = true;
    return {};
  };
  hooks.progress = [&](const MigrationProgress& p) { seen.push_back(p); };
  const fs::path record = roots.dst.path() / "move.json";
  auto moved = move_models_root(record, old_root, new_root, new_root.string(), hooks);
  ASSERT_TRUE(moved) << moved.error().context;
  EXPECT_TRUE(switched);
  EXPECT_FALSE(moved->cleanup_problem) << *moved->cleanup_problem;
  EXPECT_TRUE(holds_complete_copy(new_root, "fam-a", kA));
  EXPECT_TRUE(holds_complete_copy(new_root, "fam-b", kB));
  EXPECT_EQ(read_file(new_root / "plain-folder" / "notes.txt"), "a plain model folder");
  const fs::path shared_blob = blob_path_for(new_root, b[1].sha256);
  EXPECT_EQ(links(shared_blob), 3u) << "one blob, linked into both views";
  auto manifest = read_manifest_file(new_root / ".manifests" / "fam-a.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->id, "fam:a");
  EXPECT_TRUE(referenced_digests(new_root)->contains(b[1].sha256));

  for (const char* name : {".blobs", ".manifests", ".store-format", "fam-a", "fam-b", "plain-folder"})
    EXPECT_FALSE(fs::exists(old_root / name)) << name;
  EXPECT_FALSE(fs::exists(new_root / ".ardvex-migrating"));
  EXPECT_FALSE(fs::exists(record));
  ASSERT_FALSE(seen.empty());
  for (const MigrationProgress& p : seen) {
    EXPECT_EQ(p.models_total, 3u) << p.model;
    EXPECT_LE(p.models_done, 3u) << p.model;
  }
  EXPECT_EQ(seen.back().models_done, seen.back().models_total);
  EXPECT_EQ(seen.back().bytes_done, seen.back().bytes_total);
}

TEST(ModelsDirMigration, AFailedSwitchOrRefusedTargetLeavesTheOldStoreWorking) {
  TwoRoots roots;
  const fs::path old_root = roots.src.path();
  roots.install(old_root, "fam:a", kA);
  const fs::path new_root = roots.dst.path() / "models";

  ModelsRootMoveHooks hooks;
  hooks.switch_pointer = [](const std::optional<std::string>&) {
    return StoreResult<void>(ardvex::fail(StoreErrc::Io, "disk full"));
  };
  const fs::path record = roots.dst.path() / "move.json";
  auto refused = move_models_root(record, old_root, new_root, std::nullopt, hooks);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(holds_complete_copy(old_root, "fam-a", kA));
  EXPECT_FALSE(fs::exists(new_root / "fam-a"));
  EXPECT_FALSE(fs::exists(new_root / ".blobs"));

  struct Case {
    const char* what;
    fs::path target;
    std::string message_start;
  };
  write_file(roots.dst.path() / "taken" / "fam-a" / "x", "occupied");
  const Case cases[] = {
      {"same folder", old_root, "新位置与当前位置是同一目录"},
      {"inside the old folder", old_root / "sub", "新位置与旧位置互相嵌套"},
      {"a name already taken", roots.dst.path() / "taken",
       "新位置已存在这些同名模型目录，请先清空新位置或另选空文件夹后重试："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = migrate_models_dir(old_root, c.target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().context.starts_with(c.message_start)) << result.error().context;
    EXPECT_TRUE(holds_complete_copy(old_root, "fam-a", kA));
  }
  EXPECT_FALSE(fs::exists(roots.dst.path() / "taken" / ".blobs"));
}

TEST(ModelsDirMigration, OldCopiesReachedThroughALinkAreNotDeleted) {
  TwoRoots roots;
  write_file(roots.dst.path() / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(roots.dst.path() / "outside", roots.src.path() / "linked");
  const std::vector<std::string> names{"linked"};
  auto deleted = delete_old_copies(roots.src.path(), names);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().context.find("拒绝删除旧位置之外的路径（疑似符号链接逃逸）"), std::string::npos);
  EXPECT_TRUE(fs::exists(roots.dst.path() / "outside" / "keep.txt"));
  EXPECT_EQ(add_five_percent_headroom(100'000'000'000), 105'000'000'000u);
  EXPECT_EQ(add_five_percent_headroom(UINT64_MAX), UINT64_MAX);
  EXPECT_FALSE(remove_dir_child_safely(roots.src.path(), "a\\b"));
  EXPECT_FALSE(remove_dir_child_safely(roots.src.path(), "linked"));
  EXPECT_TRUE(fs::exists(roots.dst.path() / "outside" / "keep.txt"));
}

// A switched move whose registry could not be repointed keeps both copies
// and its record; once the new folder is in use, settling it without being
// asked for a folder (as `serve` does at start) repoints and deletes the old
// copies. Without a switch, such a settle leaves the half-made move alone.
TEST(ModelsDirMigration, ASwitchedMoveIsFinishedOnceTheNewFolderIsInUse) {
  TwoRoots roots;
  const fs::path old_root = roots.src.path();
  const fs::path new_root = roots.dst.path() / "models";
  roots.install(old_root, "fam:a", kA);
  const fs::path record = roots.dst.path() / "move.json";
  int repointed = 0;
  ModelsRootMoveHooks hooks;
  hooks.switch_pointer = [](const std::optional<std::string>&) { return StoreResult<void>(); };
  hooks.repoint = [&](const fs::path& from, const fs::path& to) -> StoreResult<void> {
    EXPECT_EQ(from, old_root);
    EXPECT_EQ(to, new_root);
    if (++repointed == 1) return ardvex::fail(StoreErrc::Io, "registry busy");
    return {};
  };

  auto moved = move_models_root(record, old_root, new_root, new_root.string(), hooks);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(holds_complete_copy(old_root, "fam-a", kA));
  EXPECT_TRUE(holds_complete_copy(new_root, "fam-a", kA));
  EXPECT_TRUE(fs::exists(record));

  auto untouched = settle_unfinished_move(record, old_root, std::nullopt, hooks);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->first, UnfinishedMove::None);
  EXPECT_TRUE(holds_complete_copy(old_root, "fam-a", kA));

  auto settled = settle_unfinished_move(record, new_root, std::nullopt, hooks);
  ASSERT_TRUE(settled) << settled.error().context;
  EXPECT_EQ(settled->first, UnfinishedMove::Settled);
  EXPECT_EQ(repointed, 2);
  EXPECT_TRUE(holds_complete_copy(new_root, "fam-a", kA));
  EXPECT_FALSE(fs::exists(old_root / "fam-a"));
  EXPECT_FALSE(fs::exists(old_root / ".blobs"));
  EXPECT_FALSE(fs::exists(record));
}
