// The texts users see for store, lock and placement errors.
#include <gtest/gtest.h>

#include "ardvex/models/store_errors.hpp"
#include "ardvex/models/store_lock.hpp"

namespace ardvex::models {
namespace {

TEST(ModelsRegistryTexts, StoreErrors) {
  struct Case {
    StoreError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases{
      {StoreError::io_error(std::make_error_code(std::errc::io_error), "disk gone"), "blob I/O: disk gone",
       "Io(\"disk gone\")"},
      {StoreError::digest_mismatch("aa", "bb"), "内容摘要不符（完整性校验失败）：期望 aa，实际 bb",
       "DigestMismatch { expected: \"aa\", actual: \"bb\" }"},
      {StoreError::corrupt("cc", 10, 7), "blob cc 大小不符（库损坏？期望 10B，库内 7B）——fail-closed 不覆盖",
       "Corrupt { digest: \"cc\", expected: 10, actual: 7 }"},
      {StoreError::view_exists("m.gguf"), "视图文件名已存在，拒绝覆盖（跨 layer 撞名？）: m.gguf",
       "ViewExists(\"m.gguf\")"},
      {StoreError::bad_id(".x"), "非法模型 id（无法解析为 slug）: .x", "BadId(\".x\")"},
      {StoreError::bad_view_name("a/b"), "非法视图文件名（须为纯 basename）: a/b", "BadViewName(\"a/b\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(ModelsRegistryTexts, LockErrors) {
  const auto io = StoreLockError::io("store-global", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.display(),
            "锁 I/O（store-global）: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_TRUE(io.debug().starts_with("Io { key: \"store-global\", source: "));
  EXPECT_EQ(StoreLockError::stale("witness-1").debug(), "Stale { key: \"witness-1\" }");
  EXPECT_EQ(StoreLockError::bad_digest("x").display(), "非法 digest（无法作为锁键）: x");
}

TEST(ModelsRegistryTexts, PlacementErrors) {
  struct Case {
    PlacementError error;
    std::string display;
  };
  const std::vector<Case> cases{
      {PlacementError::volume_not_found("D盘"),
       "未找到「D盘」——用 `ardvex volume list` 查看已注册的盘（含编号）"},
      {PlacementError::ambiguous_label("ext"),
       "名字「ext」匹配到多块已注册的盘——请改用编号精确指定（`ardvex volume list` 查看编号）"},
      {PlacementError::volume_unavailable("v1", "unavailable"),
       "盘「v1」当前不可用（状态：unavailable）——请确认已连接、身份无冲突（`ardvex volume list`）"},
      {PlacementError::volume_read_only("v2"), "盘「v2」当前只读，无法下载写入——请以可写方式重新挂载或换盘"},
      {PlacementError::insufficient_space(12'345'678'901, 999'000'000),
       "目标盘空间不足：需约 12.3 GB（含余量）、仅剩 1.0 GB"},
      {PlacementError::no_frontier_volume(),
       "前沿超大模型不能落系统盘——请先 `ardvex volume register` "
       "注册一块合格外置盘（会自动设为默认前沿盘），或下载时用 "
       "`--to <编号>` 指定（`ardvex volume list` 查看编号）"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(PlacementError::volume_unavailable("v1", "unavailable").debug(),
            "VolumeUnavailable { id: \"v1\", status: \"unavailable\" }");
  EXPECT_EQ(PlacementError::insufficient_space(1, 2).debug(), "InsufficientSpace { need: 1, have: 2 }");
}

}  // namespace
}  // namespace ardvex::models
