#include "ardvex/models/download_target.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_placement.hpp"
#include "ardvex/models/store_records.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";

Error<StoreErrc> placement_failure(const PlacementError& error) {
  return Error<StoreErrc>{StoreErrc::Volume, error.display()};
}

DownloadTarget builtin_target(fs::path root_path) {
  return DownloadTarget{std::move(root_path), std::string(kBuiltinRootCode), std::nullopt,
                        probe_volume_snapshot, std::nullopt};
}

}  // namespace

VolumeSnapshot probe_volume_snapshot(const fs::path& path) {
  return take_volume_snapshot(path);
}

std::optional<fs::path> nearest_existing_ancestor(const fs::path& path) {
  fs::path at = path;
  for (;;) {
    std::error_code ec;
    (void)fs::status(at, ec);
    if (!ec && fs::exists(at, ec)) return at;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

std::uint64_t bytes_to_download(const fs::path& root, std::span<const ExpectedBlob> blobs) {
  return download_bytes_needed(blobs, root);
}

StoreResult<std::uint64_t> free_space_at_target(const fs::path& path) {
  const auto ancestor = nearest_existing_ancestor(path);
  if (!ancestor) return fail(StoreErrc::Io, "目标路径无可探测的已存在祖先");
  std::error_code ec;
  const fs::space_info info = fs::space(*ancestor, ec);
  if (ec) return fail(StoreErrc::Io, io_text(ec));
  return static_cast<std::uint64_t>(info.available);
}

std::expected<bool, std::error_code> probe_target_writable(const fs::path& dir) {
  const fs::path probe = dir / fmt::format(".ardvex-wprobe.{}.tmp", generate_random_hex_id());
  auto file = platform::create_new_file(probe, 0600);
  if (!file) {
    if (file.error() == std::errc::read_only_file_system) return false;
    return std::unexpected(file.error());
  }
  std::error_code ignored;
  fs::remove(probe, ignored);
  return true;
}

StoreResult<DownloadTarget> select_download_target(const CatalogModel& entry,
                                                   const std::optional<std::string>& selector) {
  const EngineCheck state = catalog_engine_requirement(entry.id);
  const bool frontier = state.known && state.frontier;
  const VolumeRegistry registry = load_volume_registry();
  auto chosen = choose_placement_selector(frontier, selector, registry);
  if (!chosen) return std::unexpected(placement_failure(chosen.error()));
  if (!*chosen) return builtin_target(resolve_models_root());

  const std::vector<StoreRoot> roots = resolve_roots();
  auto root = pick_target_root(*chosen, roots);
  if (!root) return std::unexpected(placement_failure(root.error()));
  if (!root->volume) return builtin_target(root->store_path);

  const std::string& code = root->volume->id;
  if (auto gate = ensure_volume_writable(root->mount_point, code, current_user_name()); !gate) {
    return fail(StoreErrc::Volume, gate.error());
  }
  const fs::path root_path = root->store_path;
  VolumeSnapshot snapshot = probe_volume_snapshot(root_path);
  std::error_code ec;
  fs::create_directories(root_path, ec);
  if (ec)
    return fail(StoreErrc::Io, fmt::format("创建盘存储位置 {} 失败: {}", root_path.string(), io_text(ec)));
  auto writable = probe_target_writable(root_path);
  if (!writable)
    return fail(StoreErrc::Io, fmt::format("检测目标盘是否可写失败：{}", io_text(writable.error())));
  if (!*writable) {
    return std::unexpected(
        placement_failure(PlacementError{PlacementError::Kind::VolumeReadOnly, **chosen, {}, 0, 0}));
  }
  auto witness = acquire_witness_lock(root_path);
  if (!witness)
    return fail(StoreErrc::Lock, fmt::format("取下载 witness 锁失败（{}）", witness.error().display()));

  const std::uint64_t need = bytes_to_download(root_path, entry.expected_blobs);
  auto have = free_space_at_target(root_path);
  if (!have) return fail(StoreErrc::Io, fmt::format("读取目标盘可用空间失败：{}", have.error().context));
  std::optional<double> speed;
  if (auto measured = volume_write_speed(code, root->mount_point)) {
    speed = *measured;
  } else {
    log::warn(kLogTarget, fmt::format("卷「{}」顺序写速未测到——跳过写速软警告（写速首版 advisory·不阻断下载·"
                                      "请检查磁盘可写/空间）",
                                      root->label));
  }
  auto advice = check_space_and_speed(*have, need, speed);
  if (!advice) return std::unexpected(placement_failure(advice.error()));
  for (const std::string& warning : *advice) {
    log::warn(kLogTarget, warning);
    std::fputs(fmt::format("⚠ {}\n", warning).c_str(), stderr);
  }
  return DownloadTarget{root_path, code, std::move(snapshot), probe_volume_snapshot, std::move(*witness)};
}

}  // namespace ardvex::models
