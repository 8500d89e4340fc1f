#include "ardvex/models/store_installed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ardvex/models/store_ingest.hpp"
#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::always_same_volume;
using ardvex::models::test::holding_lock;
using ardvex::models::test::read_file;
using ardvex::models::test::stage;
using ardvex::models::test::write_file;

namespace {

ExpectedBlob declared(const std::string& name, std::optional<Consumer> consumer, std::uint64_t size) {
  ExpectedBlob b;
  b.path = name;
  b.sha256 = std::string(64, 'a');
  b.size = size;
  b.consumer = consumer;
  return b;
}

std::vector<std::string> names_in(const fs::path& root) {
  auto listed = list_installed_in_root(root);
  EXPECT_TRUE(listed) << (listed ? "" : listed.error().message());
  std::vector<std::string> names;
  if (listed)
    for (const auto& [name, size] : *listed) names.push_back(name);
  return names;
}

}  // namespace

TEST(ModelsStoreInstalled, MatchesGlobPatterns) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  const Case cases[] = {{"*Q4_K_M*.gguf", "m-Q4_K_M.gguf", true},
                        {"*Q4_K_M*.gguf", "m-Q8_0.gguf", false},
                        {"*", "", true},
                        {"a*b*c", "aXbYbZc", true},
                        {"a*b", "aXbY", false},
                        {"a**", "a", true},
                        {"*.GGUF", "m.gguf", false},
                        {"abc", "abcd", false},
                        {"*a*a*a", "aaaa", true},
                        {"x*", "y", false}};
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(ModelsStoreInstalled, JudgesCatalogEntriesByTheirViewFolder) {
  CatalogModel chat;
  chat.id = "chat:m";
  chat.gguf_include = {"*Q4_K_M*.gguf", "README.md"};
  chat.expected_blobs = {declared("m-Q4_K_M.gguf", Consumer::llamacpp_weights, 4)};
  CatalogModel vision = chat;
  vision.expected_blobs.push_back(declared("mmproj.gguf", Consumer::llamacpp_mmproj, 0));
  CatalogModel speech;
  speech.id = "asr:m";
  speech.expected_blobs = {declared("enc.onnx", Consumer::onnx_asr_encoder, 0),
                           declared("dec.onnx", Consumer::onnx_asr_decoder, 0),
                           declared("tokens.txt", Consumer::onnx_asr_tokens, 0),
                           declared("cmvn", Consumer::onnx_asr_cmvn, 0)};
  struct File {
    std::string path, content;
  };
  struct Case {
    std::string what;
    const CatalogModel* entry;
    std::vector<File> files;
    bool installed;
  };
  const Case cases[] = {
      {"pattern unmatched", &chat, {{"m-Q8_0.gguf", "four"}}, false},
      {"complete", &chat, {{"m-Q4_K_M.gguf", "four"}}, true},
      {"wrong size", &chat, {{"m-Q4_K_M.gguf", "three"}}, false},
      {"duplicate copy", &chat, {{"m-Q4_K_M.gguf", "four"}, {"sub/m-Q4_K_M.gguf", "four"}}, false},
      {"vision without projector", &vision, {{"m-Q4_K_M.gguf", "four"}}, false},
      {"vision complete, projector size undeclared",
       &vision,
       {{"m-Q4_K_M.gguf", "four"}, {"mmproj.gguf", "any size"}},
       true},
      {"projector only", &vision, {{"mmproj.gguf", "p"}}, false},
      {"speech split",
       &speech,
       {{"a/enc.onnx", "e"}, {"b/dec.onnx", "d"}, {"a/tokens.txt", "t"}, {"a/cmvn", "c"}},
       false},
      {"speech together",
       &speech,
       {{"a/enc.onnx", "e"}, {"a/dec.onnx", "d"}, {"a/tokens.txt", "t"}, {"a/cmvn", "c"}},
       true},
  };
  for (const auto& c : cases) {
    ardvex::testing::TempDir dir;
    for (const auto& f : c.files) write_file(dir.path() / f.path, f.content);
    EXPECT_EQ(catalog_entry_installed_in(*c.entry, dir.path()), c.installed) << c.what;
  }
}

TEST(ModelsStoreInstalled, ListsOneRootFromManifestsAndOlderFolders) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> blobs{stage(staging.path(), "w.gguf", "weights!")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "good:m", staging.path(), blobs, always_same_volume));
  ASSERT_TRUE(ingest_model_into_store(root.path(), "lost:m", staging.path(), blobs, always_same_volume));
  fs::remove(root.path() / "lost-m" / "w.gguf");
  write_file(root.path() / "lost-m" / "other.gguf", "a gguf that is not the manifest's");
  std::vector<ExpectedBlob> onnx{stage(staging.path(), "model.onnx", "onnx", Consumer::onnx_ocr_det)};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "onnx:m", staging.path(), onnx, always_same_volume));
  write_file(root.path() / ".manifests" / "broken.json", "{ not json");
  write_file(root.path() / "Old-Model" / "old.gguf", "12345");
  write_file(root.path() / "Old-Model" / "notes.txt", "123");
  write_file(root.path() / "Old-Model" / "sub" / "ignored.bin", "not a direct entry");
  write_file(root.path() / "empty-folder" / "readme.md", "no weights");

  auto listed = list_installed_in_root(root.path());
  ASSERT_TRUE(listed);
  const std::vector<std::pair<std::string, std::uint64_t>> expected{{"Old-Model", 8}, {"good-m", 8}};
  EXPECT_EQ(*listed, expected);

  auto lenient = list_installed_in_root_lenient(root.path() / "missing", std::string("n1"));
  EXPECT_TRUE(lenient.empty());
  // An unreadable manifest fails the whole root.
  fs::create_directories(root.path() / ".manifests" / "dir.json");
  EXPECT_FALSE(list_installed_in_root(root.path()));
  EXPECT_TRUE(list_installed_in_root_lenient(root.path(), std::nullopt).empty());

  // Names the curated catalog knows (ignoring case) are not uncatalogued.
  fs::remove(root.path() / ".manifests" / "dir.json");
  const auto stem = *model_id_to_file_stem(builtin_catalog_models().front().id);
  std::string upper = stem;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  write_file(root.path() / upper / "w.gguf", "curated");
  std::vector<std::string> uncatalogued;
  for (const auto& e : list_uncatalogued_in_root(root.path(), std::nullopt)) uncatalogued.push_back(e.name);
  EXPECT_EQ(uncatalogued, (std::vector<std::string>{"Old-Model", "good-m"}));
  EXPECT_EQ(names_in(root.path()).size(), 3u);
}

TEST(ModelsStoreInstalled, KeepsTheFirstRootOfAModelAndWarnsAboutTheRest) {
  ardvex::testing::TempDir builtin, volume;
  write_file(builtin.path() / "same" / "w.gguf", "1");
  write_file(volume.path() / "same" / "w.gguf", "22");
  write_file(volume.path() / "only-here" / "w.gguf", "333");
  std::vector<StoreRoot> roots(3);
  roots[0].store_path = builtin.path();
  roots[0].label = "内置";
  roots[1].volume = VolumeRef{"n1", VolumeRole::general};
  roots[1].store_path = volume.path();
  roots[1].label = "Disk";
  roots[2].volume = VolumeRef{"n2", VolumeRole::general};
  roots[2].store_path = volume.path() / "nothing-here";
  roots[2].label = "Empty";
  auto listing = list_installed_over(roots);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0], (InstalledModelEntry{"only-here", 3, std::string("n1")}));
  EXPECT_EQ(listing.entries[1], (InstalledModelEntry{"same", 1, std::nullopt}));
  ASSERT_EQ(listing.warnings.size(), 1u);
  EXPECT_EQ(listing.warnings[0],
            (RootWarning{"Empty", std::string(kRootStoreMissingText), std::string("n2")}));
  roots[0].store_path = builtin.path() / "gone";
  EXPECT_EQ(list_installed_over(roots).warnings.size(), 1u) << "a missing built-in root is no warning";
}

TEST(ModelsStoreRemove, HandlesDamagedManifestsFailClosed) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  std::vector<ExpectedBlob> a{stage(staging.path(), "a.gguf", "model a")};
  std::vector<ExpectedBlob> b{stage(staging.path(), "b.gguf", "model b")};
  ASSERT_TRUE(ingest_model_into_store(root.path(), "a", staging.path(), a, always_same_volume));
  ASSERT_TRUE(ingest_model_into_store(root.path(), "b", staging.path(), b, always_same_volume));

  // Its own manifest is damaged: the model goes, its blob stays for the doctor.
  write_file(*manifest_path_for(root.path(), "a"), "garbage");
  ASSERT_TRUE(remove_model_in_root(root.path(), "a"));
  EXPECT_FALSE(fs::exists(root.path() / "a"));
  EXPECT_FALSE(fs::exists(*removing_marker_path_for(root.path(), "a")));
  EXPECT_TRUE(fs::exists(blob_path_for(root.path(), a[0].sha256)));

  // Another manifest is damaged: nothing is reclaimed on an incomplete picture.
  write_file(root.path() / ".manifests" / "c.json", "{\"schema\": 1}");
  auto failed = remove_model_in_root(root.path(), "b");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().context.starts_with(
      "回收 b 的独占文件: manifest 无法解析（fail-closed·跳过本轮 GC 防误删）"))
      << failed.error().context;
  EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "b")));
  EXPECT_TRUE(fs::exists(blob_path_for(root.path(), b[0].sha256)));

  // A marker with a digest protects its blob; others are reclaimed.
  fs::remove(root.path() / ".manifests" / "c.json");
  write_file(root.path() / ".manifests" / ".pending.x", a[0].sha256 + "\n");
  auto reclaimed =
      reclaim_exclusive_blobs(root.path(), std::vector<std::string>{a[0].sha256, b[0].sha256, "junk"});
  ASSERT_TRUE(reclaimed);
  EXPECT_EQ(*reclaimed, 1u);
  EXPECT_TRUE(fs::exists(blob_path_for(root.path(), a[0].sha256)));
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), b[0].sha256)));
}

TEST(ModelsStoreRemove, RemovesOlderFoldersOnlyInsideTheRoot) {
  ardvex::testing::TempDir root, outside;
  write_file(outside.path() / "precious.gguf", "keep");
  fs::create_directories(root.path());
  fs::create_directory_symlink(outside.path(), root.path() / "escape");
  write_file(root.path() / "real" / "w.gguf", "w");
  fs::create_directory_symlink(root.path() / "real", root.path() / "alias");
  struct Case {
    std::string name;
    std::string error;  // empty: removed
  };
  const Case cases[] = {
      {"escape", "拒绝删除 models 目录之外的路径: escape"},
      {"nothing", "本地未下载: nothing"},
      {"alias", ""},
      {"../x", "非法模型名（空 / 含路径分隔符 / : / 前导 . / 绝对路径或过长）: ../x"},
  };
  for (const auto& c : cases) {
    auto result = remove_model_in_root(root.path(), c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().context;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().context, c.error);
    }
  }
  EXPECT_EQ(read_file(outside.path() / "precious.gguf"), "keep");
  EXPECT_FALSE(fs::exists(root.path() / "alias"));
  EXPECT_TRUE(fs::exists(root.path() / "real" / "w.gguf")) << "the link goes, not its target";
}

TEST(ModelsStoreRemoveProcess, OlderFolderRemovalWaitsForTheModelLock) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  ardvex::testing::TempDir root;
  write_file(root.path() / "staging-model" / "w.gguf", "being written");
  ardvex::testing::ForkedChild child(
      holding_lock([&] { return acquire_store_model_lock(root.path(), "staging-model"); }));
  ASSERT_TRUE(child.wait_ready());
  auto result = remove_model_in_root(root.path(), "staging-model");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().context.starts_with("取 staging-model 删除锁: ")) << result.error().context;
  EXPECT_TRUE(fs::exists(root.path() / "staging-model" / "w.gguf"));
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(remove_model_in_root(root.path(), "staging-model"));
  EXPECT_FALSE(fs::exists(root.path() / "staging-model"));
}
