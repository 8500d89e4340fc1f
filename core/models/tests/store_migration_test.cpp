#include "ardvex/models/store_migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ardvex/models/store_installed.hpp"
#include "ardvex/models/store_locate.hpp"
#include "ardvex/models/store_remove.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::read_file;
using ardvex::models::test::stage;
using ardvex::models::test::write_file;

namespace {

ino_t file_inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// A small catalog of its own: folders named by the stems of these ids.
struct TestCatalog {
  std::map<std::string, CatalogModel> by_stem;
  void add(const std::string& id, std::vector<ExpectedBlob> blobs) {
    CatalogModel entry;
    entry.id = id;
    entry.family = id.substr(0, id.find(':'));
    entry.ready = true;
    entry.expected_blobs = std::move(blobs);
    by_stem[*model_id_to_file_stem(id)] = entry;
  }
  CatalogLookup lookup() const {
    return [this](std::string_view name) -> std::optional<CatalogModel> {
      auto it = by_stem.find(std::string(name));
      if (it == by_stem.end()) return std::nullopt;
      return it->second;
    };
  }
};

}  // namespace

TEST(ModelsStoreMigration, ConvertsLegacyFoldersInPlaceAndKeepsThemLocatable) {
  ardvex::testing::TempDir root;
  const auto projector = std::string(200, 'j');
  TestCatalog catalog;
  catalog.add("tiny:chat",
              {stage(root.path() / "tiny-chat", "tiny-Q4_K_M.gguf", "chat weights"),
               stage(root.path() / "tiny-chat", "mmproj-tiny.gguf", projector, Consumer::llamacpp_mmproj)});
  catalog.add("tiny:vision",
              {stage(root.path() / "tiny-vision", "vision-Q8_0.gguf", "vision weights"),
               stage(root.path() / "tiny-vision", "mmproj-tiny.gguf", projector, Consumer::llamacpp_mmproj)});
  catalog.add("tiny:broken", {stage(root.path() / "tiny-broken", "broken.gguf", "expected content")});
  write_file(root.path() / "tiny-broken" / "broken.gguf", "damaged content!");  // same size, other bytes
  write_file(root.path() / "unknown-model" / "x.gguf", "not in the catalog");
  fs::create_directories(root.path() / "tiny-chat.downloading");
  const auto chat_weights = root.path() / "tiny-chat" / "tiny-Q4_K_M.gguf";
  const auto weights_inode = file_inode(chat_weights);

  auto report = migrate_to_content_addressed_store(root.path(), true, catalog.lookup());
  ASSERT_TRUE(report) << report.error().context;
  EXPECT_EQ(report->migrated, 2u);
  EXPECT_EQ(report->partial, 0u);
  EXPECT_EQ(report->skipped, 1u) << "the folder that no catalog entry names";
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].first, "tiny-broken");
  EXPECT_NE(report->failed[0].second.find("内容 sha 与 catalog 不符"), std::string::npos)
      << report->failed[0].second;
  EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "tiny:broken")));
  EXPECT_FALSE(report->fs_unsupported);
  EXPECT_EQ(read_file(root.path() / ".store-format"), "1");

  // No data was copied: the folder's file is now a second name of its blob,
  // and the shared projector is one blob for both folders (dedup on).
  const auto& chat_blobs = catalog.by_stem["tiny-chat"].expected_blobs;
  EXPECT_EQ(file_inode(blob_path_for(root.path(), chat_blobs[0].sha256)), weights_inode);
  EXPECT_EQ(file_inode(chat_weights), weights_inode);
  EXPECT_EQ(file_inode(root.path() / "tiny-vision" / "mmproj-tiny.gguf"),
            file_inode(blob_path_for(root.path(), chat_blobs[1].sha256)));
  EXPECT_TRUE(fs::exists(*manifest_path_for(root.path(), "tiny:chat")));
  EXPECT_FALSE(fs::exists(*pending_marker_path_for(root.path(), "tiny:chat")));

  EXPECT_EQ(find_installed_weights_in_root(root.path(), "tiny:chat"), chat_weights);
  EXPECT_EQ(find_main_weights_in(root.path() / "tiny-chat", chat_blobs), chat_weights);
  EXPECT_EQ(find_projector_in_dir(root.path() / "tiny-chat", chat_blobs),
            root.path() / "tiny-chat" / "mmproj-tiny.gguf");
  auto listed = list_installed_in_root(root.path());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& [name, size] : *listed) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"tiny-broken", "tiny-chat", "tiny-vision", "unknown-model"}));

  auto again = migrate_to_content_addressed_store(root.path(), true, catalog.lookup());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->already, 2u);
  EXPECT_EQ(again->migrated, 0u);

  // Removing one converted model keeps the projector the other still uses.
  ASSERT_TRUE(remove_model_in_root(root.path(), "tiny-chat"));
  EXPECT_TRUE(fs::exists(blob_path_for(root.path(), chat_blobs[1].sha256)));
  EXPECT_FALSE(fs::exists(blob_path_for(root.path(), chat_blobs[0].sha256)));
  EXPECT_EQ(read_file(root.path() / "tiny-vision" / "mmproj-tiny.gguf"), projector);
}

TEST(ModelsStoreMigration, KeepsDuplicatesWithoutDedupAndSkipsModelsBeingRemoved) {
  ardvex::testing::TempDir root;
  TestCatalog catalog;
  catalog.add("dup:a", {stage(root.path() / "dup-a", "shared.gguf", "same bytes")});
  catalog.add("dup:b", {stage(root.path() / "dup-b", "shared.gguf", "same bytes")});
  catalog.add("gone:c", {stage(root.path() / "gone-c", "c.gguf", "c bytes")});
  write_file(*removing_marker_path_for(root.path(), "gone:c"), "");
  auto report = migrate_to_content_addressed_store(root.path(), false, catalog.lookup());
  ASSERT_TRUE(report) << report.error().context;
  EXPECT_EQ(report->migrated, 1u);
  EXPECT_EQ(report->partial, 1u);
  EXPECT_EQ(report->skipped, 1u);
  EXPECT_NE(file_inode(root.path() / "dup-a" / "shared.gguf"), file_inode(root.path() / "dup-b" / "shared.gguf"));
  EXPECT_FALSE(fs::exists(*manifest_path_for(root.path(), "gone:c")));
}

TEST(ModelsStoreMigration, ChecksTheStoreFormatMarker) {
  ardvex::testing::TempDir root;
  ASSERT_TRUE(check_store_format(root.path()));
  EXPECT_FALSE(fs::exists(root.path() / ".store-format")) << "nothing to protect without .blobs";
  fs::create_directories(blobs_dir(root.path()));
  ASSERT_TRUE(check_store_format(root.path()));
  EXPECT_EQ(read_file(root.path() / ".store-format"), "1");
  struct Case {
    std::string text;
    std::uint32_t parsed;
    bool passes;
  };
  const Case cases[] = {{" 1\n", 1, true},
                        {"+0", 0, true},
                        {"2", 2, false},
                        {"abc", 4294967295u, false},
                        {"", 4294967295u, false},
                        {"-1", 4294967295u, false},
                        {"4294967296", 4294967295u, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_store_format(c.text), c.parsed) << c.text;
    write_file(root.path() / ".store-format", c.text);
    auto checked = check_store_format(root.path());
    EXPECT_EQ(checked.has_value(), c.passes) << c.text;
    if (!c.passes) {
      EXPECT_TRUE(checked.error().context.starts_with("此模型目录的内容寻址库格式为 v" +
                                                      std::to_string(c.parsed) +
                                                      "，需更新版 ardvex 才能安全操作（本版支持到 v1）"))
          << checked.error().context;
    }
  }
  auto refused = migrate_to_content_addressed_store(
      root.path(), true, [](std::string_view) { return std::optional<CatalogModel>(); });
  EXPECT_FALSE(refused) << "a newer format stops the conversion";
  auto links = probe_hardlink_support(root.path());
  ASSERT_TRUE(links);
  EXPECT_TRUE(*links);
  for (const auto& e : fs::directory_iterator(blobs_dir(root.path())))
    EXPECT_FALSE(e.path().filename().string().starts_with(".hltest")) << "probe files are removed";
}

TEST(ModelsStoreMigration, ViewsNeverReplaceAnExistingFile) {
  ardvex::testing::TempDir root;
  ardvex::testing::TempDir staging;
  auto blob = stage(staging.path(), "w.gguf", "view content");
  ASSERT_TRUE(place_blob(root.path(), blob.sha256, staging.path() / "w.gguf", blob.size));
  Layer layer{std::string(kWeightsMediaTypeName), blob.sha256, "w.gguf", blob.size, std::nullopt, {}};
  ASSERT_TRUE(create_view(root.path(), "v:m", layer));
  write_file(root.path() / "v-m" / "other.gguf", "keep me");
  Layer clash = layer;
  clash.view_name = "other.gguf";
  auto exists = create_view(root.path(), "v:m", clash);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().display(), "视图文件名已存在，拒绝覆盖（跨 layer 撞名？）: other.gguf");
  EXPECT_EQ(read_file(root.path() / "v-m" / "other.gguf"), "keep me");
  Layer wrong_size = layer;
  wrong_size.view_name = "sized.gguf";
  wrong_size.size = 3;
  auto corrupt = create_view(root.path(), "v:m", wrong_size);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind, BlobError::Kind::Corrupt);
  EXPECT_FALSE(fs::exists(root.path() / "v-m" / "sized.gguf"));
  Layer dotted = layer;
  dotted.view_name = "../escape";
  EXPECT_EQ(create_view(root.path(), "v:m", dotted).error().kind, BlobError::Kind::BadViewName);
  EXPECT_EQ(create_view(root.path(), ".bad", layer).error().kind, BlobError::Kind::BadId);
  std::size_t hidden = 0;
  for (const auto& e : fs::directory_iterator(root.path() / "v-m"))
    if (e.path().filename().string().starts_with(".")) ++hidden;
  EXPECT_EQ(hidden, 0u) << "no temporary name is left behind";
}
