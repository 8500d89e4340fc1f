#include "ardvex/models/store_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/models/store_placement.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::read_file;
using ardvex::models::test::write_file;

TEST(ModelsStorePaths, TurnsModelIdsIntoStemsOrNothing) {
  struct Case {
    std::string id;
    std::optional<std::string> stem;
  };
  const Case cases[] = {{"qwen3:8b", "qwen3-8b"},
                        {"qwen3-8b", "qwen3-8b"},
                        {".hidden:x", std::nullopt},
                        {"a/b:c", std::nullopt},
                        {"a\\b", std::nullopt},
                        {"", std::nullopt},
                        {std::string(128, 'm'), std::string(128, 'm')},
                        {std::string(129, 'm'), std::nullopt},
                        {"/abs", std::nullopt}};
  const fs::path root = "/store";
  for (const auto& c : cases) {
    EXPECT_EQ(model_id_to_file_stem(c.id), c.stem) << c.id;
    const auto manifest = manifest_path_for(root, c.id);
    EXPECT_EQ(manifest.has_value(), c.stem.has_value()) << c.id;
    EXPECT_EQ(view_dir_in_root(root, c.id).has_value(), c.stem.has_value()) << c.id;
    if (c.stem) {
      EXPECT_EQ(*manifest, root / ".manifests" / (*c.stem + ".json"));
      EXPECT_EQ(*pending_marker_path_for(root, c.id), root / ".manifests" / (".pending." + *c.stem));
      EXPECT_EQ(*removing_marker_path_for(root, c.id), root / ".manifests" / (".removing." + *c.stem));
    }
  }
  EXPECT_EQ(blob_path_for(root, "abc"), root / ".blobs" / "sha256-abc");
}

TEST(ModelsStorePaths, ChecksDigestsTransactionIdsAndViewNames) {
  struct Case {
    std::string text;
    bool digest;
    bool txn;
    bool view;
  };
  const Case cases[] = {
      {std::string(64, 'a'), true, false, true},
      {std::string(64, 'A'), false, false, true},
      {std::string(63, '0'), false, false, true},
      {std::string(32, 'F'), false, true, true},
      {std::string(32, 'g'), false, false, true},
      {"..", false, false, false},
      {".", false, false, false},
      {".hidden", false, false, false},
      {"a\\b", false, false, false},
      {"a/b", false, false, false},
      {"", false, false, false},
      {std::string(255, 'v'), false, false, true},
      {std::string(256, 'v'), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sha256_hex_digest(c.text), c.digest) << c.text;
    EXPECT_EQ(is_hex_txn_id(c.text), c.txn) << c.text;
    EXPECT_EQ(is_safe_view_name(c.text), c.view) << c.text;
  }
}

TEST(ModelsStorePaths, WritesAndReadsPendingMarkersAtomically) {
  ardvex::testing::TempDir root;
  const std::string a(64, 'a'), b(64, 'b');
  ASSERT_TRUE(write_pending_digest_marker(root.path(), "m:x", std::vector<std::string>{a, "bad", b}));
  const auto marker = *pending_marker_path_for(root.path(), "m:x");
  EXPECT_EQ(read_file(marker), a + "\n" + b + "\n");
  write_file(marker, " " + a + "\r\nnot a digest\n" + std::string(64, 'C') + "\n" + b);
  EXPECT_EQ(read_pending_digests(marker), (std::vector<std::string>{a, b}));
  ASSERT_TRUE(remove_pending_digest_marker(root.path(), "m:x"));
  EXPECT_EQ(read_pending_digests(marker), std::vector<std::string>{});
  EXPECT_TRUE(remove_pending_digest_marker(root.path(), "m:x")) << "a missing marker is fine";
  auto bad = write_pending_digest_marker(root.path(), ".bad", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().context, "非法模型 id（无法解析为 pending 键）");

  ASSERT_TRUE(atomic_write_file(root.path() / "deep" / "er" / "f.txt", "content"));
  EXPECT_EQ(read_file(root.path() / "deep" / "er" / "f.txt"), "content");
  ASSERT_TRUE(atomic_write_file(root.path() / "deep" / "er" / "f.txt", "new"));
  EXPECT_EQ(read_file(root.path() / "deep" / "er" / "f.txt"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "deep" / "er"), fs::directory_iterator()), 1);
  auto no_parent = atomic_write_file("f.txt", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().context, "原子写目标路径无父目录");
}

namespace {
StoreRoot root_of(std::optional<std::string> code, std::string label, RootState state) {
  StoreRoot r;
  if (code) r.volume = VolumeRef{*code, VolumeRole::general};
  r.label = std::move(label);
  r.state = state;
  r.store_path = "/" + r.label;
  return r;
}
}  // namespace

TEST(ModelsStorePlacement, PicksTheTargetRoot) {
  const std::vector<StoreRoot> roots{
      root_of(std::nullopt, "内置", RootState::online),
      root_of("n1", "Fast", RootState::online),
      root_of("n2", "Twin", RootState::online),
      root_of("n3", "Twin", RootState::unavailable),
      root_of("n4", "n1", RootState::online),
      root_of("n5", "RO", RootState::read_only),
      root_of("n6", "Clone", RootState::identity_conflict),
  };
  using K = PlacementError::Kind;
  struct Case {
    std::optional<std::string> selector;
    std::optional<std::string> label;  // expected root, or
    K kind;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "内置", K::VolumeNotFound, ""},
      {"n1", "Fast", K::VolumeNotFound, ""},
      {"Fast", "Fast", K::VolumeNotFound, ""},
      {"Twin", std::nullopt, K::AmbiguousLabel,
       "名字「Twin」匹配到多块已注册的盘——请改用编号精确指定（`ardvex volume list` 查看编号）"},
      {"n3", std::nullopt, K::VolumeUnavailable,
       "盘「n3」当前不可用（状态：unavailable）——请确认已连接、身份无冲突（`ardvex volume list`）"},
      {"Clone", std::nullopt, K::VolumeUnavailable,
       "盘「Clone」当前不可用（状态：identity_conflict）——请确认已连接、身份无冲突（`ardvex volume list`）"},
      {"RO", std::nullopt, K::VolumeReadOnly, "盘「RO」当前只读，无法下载写入——请以可写方式重新挂载或换盘"},
      {"nope", std::nullopt, K::VolumeNotFound,
       "未找到「nope」——用 `ardvex volume list` 查看已注册的盘（含编号）"},
  };
  for (const auto& c : cases) {
    auto picked = pick_target_root(c.selector, roots);
    if (c.label) {
      ASSERT_TRUE(picked) << c.selector.value_or("-");
      EXPECT_EQ(picked->label, *c.label);
    } else {
      ASSERT_FALSE(picked) << *c.selector;
      EXPECT_EQ(picked.error().kind, c.kind);
      EXPECT_EQ(picked.error().display(), c.text);
    }
  }
}

TEST(ModelsStorePlacement, ChoosesTheFrontierVolumeAndChecksSpace) {
  ardvex::VolumeRegistry registry;
  auto none = choose_placement_selector(true, std::nullopt, registry);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PlacementError::Kind::NoFrontierVolume);
  EXPECT_EQ(choose_placement_selector(false, std::nullopt, registry).value(), std::optional<std::string>());
  ardvex::RegisteredVolume v;
  v.nonce = "big";
  v.role = ardvex::VolumeRole::Frontier;
  registry.volumes.push_back(v);
  registry.default_frontier = "big";
  EXPECT_EQ(choose_placement_selector(true, std::nullopt, registry).value(),
            std::optional<std::string>("big"));
  EXPECT_EQ(choose_placement_selector(true, std::string("n2"), registry).value(),
            std::optional<std::string>("n2"));

  constexpr std::uint64_t GB = 1'000'000'000ULL;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t have, need;
    std::optional<double> speed;
    std::optional<std::uint64_t> required;  // set: refused with this need
    std::size_t warnings;
  };
  const Case cases[] = {
      {29'900'000'000ULL, 10 * GB, std::nullopt, 30 * GB, 0},
      {30 * GB, 10 * GB, std::nullopt, std::nullopt, 0},
      {229 * GB, 200 * GB, std::nullopt, 230 * GB, 0},
      {230 * GB, 200 * GB, 399.9, std::nullopt, 1},
      {230 * GB, 200 * GB, 400.0, std::nullopt, 0},
      {kMax - 1, kMax - 5, std::nullopt, kMax, 0},
      {kMax - 1, kMax / 2, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto checked = check_space_and_speed(c.have, c.need, c.speed);
    if (c.required) {
      ASSERT_FALSE(checked) << c.need;
      EXPECT_EQ(checked.error().need, *c.required);
      EXPECT_EQ(checked.error().have, c.have);
    } else {
      ASSERT_TRUE(checked) << c.need;
      EXPECT_EQ(checked->size(), c.warnings);
    }
  }
  EXPECT_EQ(check_space_and_speed(1, 10 * GB, std::nullopt).error().display(),
            "目标盘空间不足：需约 30.0 GB（含余量）、仅剩 0.0 GB");
  EXPECT_EQ(check_space_and_speed(kMax, 10 * GB, 120.4)->at(0),
            "目标盘写入约 120 MB/s（低于建议 400 MB/s）——大模型下载会偏慢");
}
