#include "ardvex/models/store_roots.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::RegisteredVolume;
using ardvex::VolumeRegistry;
using ardvex::models::test::always_same_volume;
using ardvex::models::test::stage;
using ardvex::models::test::write_file;

namespace {

RegisteredVolume volume(const std::string& nonce, const fs::path& mount, const std::string& label,
                        ardvex::VolumeRole role = ardvex::VolumeRole::General) {
  RegisteredVolume v;
  v.nonce = nonce;
  v.owner = ardvex::current_user_name();
  v.role = role;
  v.label = label;
  v.last_mount_point = mount.string();
  return v;
}

void mark(const fs::path& mount, const std::string& nonce,
          const std::string& owner = ardvex::current_user_name()) {
  write_file(mount / ".ardvex-volume",
             R"({"schema": 1, "nonce": ")" + nonce + R"(", "owner": ")" + owner + R"("})");
}

void save(const VolumeRegistry& registry) {
  ASSERT_FALSE(ardvex::ensure_data_root(ardvex::resolve_data_root()));
  ASSERT_TRUE(ardvex::save_volume_registry(ardvex::resolve_data_root(), registry));
}

// Marks `mount` as the volume "n1" and registers it as the only volume, "Disk".
VolumeRegistry register_disk(const fs::path& mount) {
  mark(mount, "n1");
  VolumeRegistry registry;
  registry.volumes = {volume("n1", mount, "Disk")};
  save(registry);
  return registry;
}

void install(const fs::path& root, const std::string& id, const std::string& content) {
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w-Q4_K_M.gguf", content)};
  auto view = ingest_model_into_store(root, id, staging.path(), blobs, always_same_volume);
  ASSERT_TRUE(view) << view.error().context;
}

}  // namespace

TEST(ModelsStoreRoots, ListsTheBuiltInRootFirstAndEachVolumeWithItsStatus) {
  ardvex::testing::TempHome home;
  EXPECT_EQ(resolve_roots().size(), 1u);
  ardvex::testing::TempDir online, unplugged, foreign, conflict;
  mark(online.path(), "n-online");
  mark(foreign.path(), "someone-else");
  mark(conflict.path(), "n-conflict", "another-user");
  VolumeRegistry registry;
  registry.volumes = {volume("n-online", online.path(), "Fast", ardvex::VolumeRole::Frontier),
                      volume("n-unplugged", unplugged.path(), "Gone"),
                      volume("n-foreign", foreign.path(), "Swapped"),
                      volume("n-conflict", conflict.path(), "Cloned")};
  save(registry);

  const auto roots = resolve_roots();
  ASSERT_EQ(roots.size(), 5u);
  EXPECT_FALSE(roots[0].volume);
  EXPECT_EQ(roots[0].label, "内置");
  EXPECT_EQ(roots[0].state, RootState::online);
  EXPECT_EQ(roots[0].store_path, home.data_root() / "models");
  struct Expect {
    std::string code;
    RootState state;
  };
  const Expect expected[] = {{"n-online", RootState::online},
                             {"n-unplugged", RootState::unavailable},
                             {"n-foreign", RootState::unavailable},
                             {"n-conflict", RootState::identity_conflict}};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(roots[i + 1].volume);
    EXPECT_EQ(roots[i + 1].volume->id, expected[i].code);
    EXPECT_EQ(roots[i + 1].state, expected[i].state) << expected[i].code;
  }
  EXPECT_EQ(roots[1].volume->role, VolumeRole::frontier);
  EXPECT_EQ(roots[1].store_path, online.path() / "ardvex" / "models");
  EXPECT_EQ(usable_store_paths(), (std::vector<fs::path>{roots[0].store_path, roots[1].store_path}));
  EXPECT_EQ(find_root_by_code("builtin"), roots[0].store_path);
  EXPECT_EQ(find_root_by_code("n-online"), roots[1].store_path);
  EXPECT_FALSE(find_root_by_code("n-unplugged"));

  // Listing: unusable volumes become warnings, a missing store folder too.
  auto listing = list_installed_everywhere();
  EXPECT_TRUE(listing.entries.empty());
  std::vector<std::string> messages;
  for (const auto& w : listing.warnings) messages.push_back(w.label + ":" + w.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Fast:" + std::string(kRootStoreMissingText), "Gone:" + std::string(kRootUnpluggedText),
                "Swapped:" + std::string(kRootUnpluggedText), "Cloned:" + std::string(kRootConflictText)}));
}

TEST(ModelsStoreRoots, MovesAHiddenStoreFolderOnlyWhenItIsARealFolder) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir hidden, linked, both, elsewhere;
  fs::create_directories(hidden.path() / ".ardvex" / "models");
  fs::create_directory_symlink(elsewhere.path(), linked.path() / ".ardvex");
  fs::create_directories(both.path() / "ardvex");
  fs::create_directories(both.path() / ".ardvex");
  VolumeRegistry registry;
  int n = 0;
  for (const auto* dir : {&hidden, &linked, &both}) {
    const auto nonce = "n" + std::to_string(n++);
    mark(dir->path(), nonce);
    registry.volumes.push_back(volume(nonce, dir->path(), nonce));
  }
  save(registry);
  const auto roots = resolve_roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[1].store_path, hidden.path() / "ardvex" / "models");
  EXPECT_TRUE(fs::is_directory(hidden.path() / "ardvex" / "models"));
  EXPECT_FALSE(fs::exists(hidden.path() / ".ardvex"));
  EXPECT_EQ(roots[2].store_path, linked.path() / ".ardvex" / "models");
  EXPECT_TRUE(fs::is_symlink(linked.path() / ".ardvex"));
  EXPECT_EQ(roots[3].store_path, both.path() / "ardvex" / "models");
  EXPECT_TRUE(fs::exists(both.path() / ".ardvex"));
}

TEST(ModelsStoreRoots, CachedListFollowsRegistryChangesAtOnce) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk;
  VolumeRegistry registry = register_disk(disk.path());
  ASSERT_EQ(resolve_roots_cached().at(1).state, RootState::online);
  fs::remove(disk.path() / ".ardvex-volume");
  EXPECT_EQ(resolve_roots_cached().at(1).state, RootState::online) << "served from the cache";
  EXPECT_EQ(resolve_roots().at(1).state, RootState::unavailable);
  registry.volumes[0].label = "Renamed";
  save(registry);
  const auto file = home.data_root() / "volumes.json";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const auto fresh = resolve_roots_cached();
  EXPECT_EQ(fresh.at(1).state, RootState::unavailable);
  EXPECT_EQ(fresh.at(1).label, "Renamed");
}

TEST(ModelsStoreRoots, FindsAndRemovesAModelInTheFirstRootThatHoldsIt) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk;
  register_disk(disk.path());
  const auto builtin = home.data_root() / "models";
  const auto on_disk = disk.path() / "ardvex" / "models";
  install(builtin, "both:m", "builtin copy");
  install(on_disk, "both:m", "volume copy");
  install(on_disk, "only:v", "volume only");

  EXPECT_EQ(find_model_root("both:m").store_path, builtin);
  EXPECT_EQ(find_model_root("only:v").store_path, on_disk);
  EXPECT_EQ(find_model_root("nowhere:x").store_path, builtin);
  EXPECT_EQ(find_model_root_code("only:v"), std::optional<std::optional<std::string>>(std::string("n1")));
  EXPECT_EQ(find_model_root_code("both:m"),
            std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_FALSE(find_model_root_code("nowhere:x"));
  EXPECT_EQ(model_view_dir("only:v"), on_disk / "only-v");
  EXPECT_TRUE(locate_model_storage("only:v"));
  EXPECT_FALSE(locate_model_storage("nowhere:x"));

  auto listing = list_installed_everywhere();
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0], (InstalledModelEntry{"both-m", 12, std::nullopt}));
  EXPECT_EQ(listing.entries[1], (InstalledModelEntry{"only-v", 11, std::string("n1")}));
  EXPECT_TRUE(is_model_installed("only:v"));

  auto bad = remove_installed_model("both:m");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context, "非法模型名（空 / 含路径分隔符 / : / 前导 . / 绝对路径或过长）: both:m");
  ASSERT_TRUE(remove_installed_model("both-m"));
  EXPECT_FALSE(fs::exists(builtin / ".manifests" / "both-m.json"));
  EXPECT_TRUE(fs::exists(on_disk / ".manifests" / "both-m.json"));

  // A swapped disk is no longer usable: the model is not found to remove.
  mark(disk.path(), "a-different-disk");
  auto swapped = remove_installed_model("only-v");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().context, "本地未下载: only-v");
  EXPECT_TRUE(fs::exists(on_disk / ".manifests" / "only-v.json"));
}

TEST(ModelsStoreRoots, RemovalFromAVolumePassesItsWriteGateFirst) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk, elsewhere;
  register_disk(disk.path());
  // The store folder is a link off the disk: readable, but never written.
  fs::create_directory_symlink(elsewhere.path(), disk.path() / "ardvex");
  install(elsewhere.path() / "models", "linked:m", "weights");
  EXPECT_EQ(find_model_root("linked:m").store_path, disk.path() / "ardvex" / "models");
  auto refused = remove_installed_model("linked-m");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().context,
            "拒绝写入：" + (disk.path() / "ardvex").string() +
                " 是软链接——请删掉这个软链接、改用这块盘上的普通文件夹后重试（防止写到盘外或系统盘）");
  EXPECT_TRUE(fs::exists(elsewhere.path() / "models" / ".manifests" / "linked-m.json"));
}

TEST(ModelsStoreRoots, WriteGateRefusesMissingMarkersLinksAndFiles) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir ok, file_in_place, link_in_place, unmarked, swapped, target;
  VolumeRegistry registry;
  for (const auto* d : {&ok, &file_in_place, &link_in_place, &swapped}) {
    mark(d->path(), "n" + d->path().filename().string());
    registry.volumes.push_back(volume("n" + d->path().filename().string(), d->path(), "x"));
  }
  save(registry);
  write_file(file_in_place.path() / "ardvex", "not a folder");
  fs::create_directories(link_in_place.path() / "ardvex");
  fs::create_directory_symlink(target.path(), link_in_place.path() / "ardvex" / "models");
  const auto user = ardvex::current_user_name();
  struct Case {
    fs::path mount;
    std::string nonce;
    std::string prefix;  // empty: passes
  };
  const Case cases[] = {
      {ok.path(), "n" + ok.path().filename().string(), ""},
      {unmarked.path(), "n-any", "找不到这块盘的身份标记"},
      {swapped.path(), "n-expected-other", "这块盘的身份标记变了"},
      {file_in_place.path(), "n" + file_in_place.path().filename().string(),
       "拒绝写入：" + (file_in_place.path() / "ardvex").string() + " 已被占用为一个文件"},
      {link_in_place.path(), "n" + link_in_place.path().filename().string(),
       "拒绝写入：" + (link_in_place.path() / "ardvex" / "models").string() + " 是软链接"},
  };
  for (const auto& c : cases) {
    auto result = ensure_volume_writable(c.mount, c.nonce, user);
    if (c.prefix.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result) << c.mount;
      EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    }
  }
}

TEST(ModelsStoreRoots, ComparesVolumeSnapshots) {
  using S = VolumeSnapshot;
  struct Case {
    S recorded;
    S fresh;
    std::string error_prefix;  // empty: passes
  };
  const Case cases[] = {
      {S{}, S{}, ""},
      {S{1, std::nullopt, std::nullopt}, S{1, 9, std::nullopt}, ""},
      {S{1, std::nullopt, std::nullopt}, S{2, std::nullopt, std::nullopt}, "这块盘变了"},
      {S{std::nullopt, 5, std::nullopt}, S{std::nullopt, 6, std::nullopt}, "这块盘变了"},
      {S{1, 1, "V"}, S{1, 1, std::nullopt}, "暂时读不到这块盘的身份信息"},
      {S{1, 1, "V"}, S{1, 1, "W"}, "这块盘的身份和记录对不上"},
      {S{1, 1, "V"}, S{1, 1, "V"}, ""},
  };
  for (const auto& c : cases) {
    auto result = compare_volume_snapshots(c.recorded, c.fresh);
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    }
  }
  // A folder that does not exist yet has its nearest ancestor's device.
  ardvex::testing::TempDir dir;
  const auto before = take_volume_snapshot(dir.path() / "ardvex" / "models");
  ASSERT_TRUE(before.device);
  fs::create_directories(dir.path() / "ardvex" / "models");
  EXPECT_TRUE(compare_volume_snapshots(before, take_volume_snapshot(dir.path() / "ardvex" / "models")));
}

TEST(ModelsStoreRoots, UncataloguedModelIsInstalledWhereItsManifestWeightsExist) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk;
  register_disk(disk.path());
  const auto builtin = home.data_root() / "models";
  const auto on_disk = disk.path() / "ardvex" / "models";
  install(builtin, "mine:m", "built-in copy");
  // Its weights view is gone in the built-in root: a stray GGUF beside it
  // does not count, and the search goes on to the volume.
  fs::remove(builtin / "mine-m" / "w-Q4_K_M.gguf");
  write_file(builtin / "mine-m" / "stray.gguf", "not the manifest's file");
  EXPECT_FALSE(is_model_installed("mine:m"));
  install(on_disk, "mine:m", "volume copy");
  EXPECT_TRUE(is_model_installed("mine:m"));

  // An older installation without a manifest counts; an interrupted install
  // (pending marker, no manifest) does not.
  write_file(builtin / "Legacy" / "w.gguf", "old");
  EXPECT_TRUE(is_model_installed("legacy"));
  write_file(builtin / ".manifests" / ".pending.Legacy", std::string(64, 'a') + "\n");
  EXPECT_FALSE(is_model_installed("Legacy"));

  auto uncatalogued = list_uncatalogued_installed();
  std::vector<std::string> names;
  for (const auto& e : uncatalogued.entries) names.push_back(e.name + "@" + e.root_code.value_or("builtin"));
  EXPECT_EQ(names, (std::vector<std::string>{"mine-m@n1"}));
}
