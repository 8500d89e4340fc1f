#include "ardvex/models/store_remove.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "ardvex/common/crash_point.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_leftovers.hpp"
#include "ardvex/models/store_roots.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::store::remove";

Error<StoreErrc> failure(StoreErrc kind, std::string context, std::string_view cause) {
  return Error<StoreErrc>{kind, fmt::format("{}: {}", context, cause)};
}

bool is_inside(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c)
    if (c == child.end() || *c != *p) return false;
  return true;
}

StoreResult<void> remove_legacy_folder(const fs::path& store_path, std::string_view name) {
  const auto dir = store_path / std::string(name);
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec || !fs::exists(dir, ec)) return fail(StoreErrc::NotFound, fmt::format("本地未下载: {}", name));
  const auto outside = fmt::format("拒绝删除 models 目录之外的路径: {}", name);
  const auto canonical_dir = fs::canonical(dir, ec);
  if (ec) return fail(StoreErrc::Refused, outside);
  const auto canonical_root = fs::canonical(store_path, ec);
  if (ec || !is_inside(canonical_dir, canonical_root) || canonical_dir == canonical_root)
    return fail(StoreErrc::Refused, outside);
  // The model lock keeps this from deleting a folder that an install or a
  // conversion of the same model is working in.
  auto model_lock = acquire_store_model_lock(store_path, name);
  if (!model_lock)
    return std::unexpected(lock_failure(fmt::format("取 {} 删除锁", name), model_lock.error()));
  // A link is removed as a link, never followed into its target.
  if (fs::is_symlink(fs::symlink_status(dir, ec)))
    fs::remove(dir, ec);
  else
    fs::remove_all(dir, ec);
  if (ec) return fail(StoreErrc::Io, io_text(ec));
  return {};
}

}  // namespace

std::string BlobReclaimError::display() const {
  switch (kind) {
    case Kind::Io:
      return io.message();
    case Kind::Lock:
      return lock.display();
    case Kind::BadManifest:
      return fmt::format("manifest 无法解析（fail-closed·跳过本轮 GC 防误删）: {}: {}", path, source);
  }
  return {};
}

StoreResult<void> remove_installed_model(std::string_view name) {
  if (!is_valid_model_name(name))
    return fail(StoreErrc::InvalidInput,
                fmt::format("非法模型名（空 / 含路径分隔符 / : / 前导 . / 绝对路径或过长）: {}", name));
  const auto root = find_model_root(name);
  if (root.volume) {
    if (auto ok = ensure_volume_writable(root.mount_point, root.volume->id, current_user_name()); !ok)
      return fail(StoreErrc::Volume, ok.error());
  }
  return remove_model_in_root(root.store_path, name);
}

StoreResult<void> remove_model_in_root(const fs::path& store_path, std::string_view name) {
  if (!is_valid_model_name(name))
    return fail(StoreErrc::InvalidInput,
                fmt::format("非法模型名（空 / 含路径分隔符 / : / 前导 . / 绝对路径或过长）: {}", name));
  // Asked again after a crash cut its removal short, the removal is finished.
  const auto finished = finish_interrupted_removals(store_path);
  if (std::ranges::find(finished, name) != finished.end()) return {};
  auto handled = remove_model_from_root(store_path, name);
  if (!handled) return std::unexpected(handled.error());
  if (*handled == RootRemoval::Handled) {
    // Leftovers of an earlier download or a crashed install of the model
    // would outlive it: a staging folder is kept for a resume only while the
    // model is not installed, and a stale marker keeps its blobs.
    if (auto leftovers = remove_unfinished_install(store_path, name); !leftovers)
      log::warn(kLogTarget, fmt::format("清除 {} 的下载残留失败: {}", name, leftovers.error().context));
    return {};
  }
  // What a download or install cut short left goes with it; an older
  // installation's folder beside such leftovers is still removed below.
  auto unfinished = remove_unfinished_install(store_path, name);
  if (!unfinished) return std::unexpected(unfinished.error());
  if (*unfinished && !fs::exists(store_path / std::string(name))) return {};
  return remove_legacy_folder(store_path, name);
}

StoreResult<RootRemoval> remove_model_from_root(const fs::path& store_path, std::string_view name) {
  auto manifest = manifest_path_for(store_path, name);
  if (!manifest) return RootRemoval::NotHandled;
  auto present = probe_entry(*manifest);
  if (!present)
    return std::unexpected(
        failure(StoreErrc::Io, fmt::format("探测 {} manifest 是否在场", name), io_text(present.error())));
  if (!*present) return RootRemoval::NotHandled;
  if (auto ok = remove_manifested_model(store_path, name); !ok) return std::unexpected(ok.error());
  return RootRemoval::Handled;
}

StoreResult<void> remove_manifested_model(const fs::path& store_path, std::string_view name) {
  auto model_lock = acquire_store_model_lock(store_path, name);
  if (!model_lock)
    return std::unexpected(lock_failure(fmt::format("取 {} 删除锁", name), model_lock.error()));
  auto global = acquire_store_global_lock(store_path);
  if (!global) return std::unexpected(lock_failure(kStoreBusyText, global.error()));
  return remove_model_under_locks(store_path, name);
}

StoreResult<void> remove_model_under_locks(const fs::path& store_path, std::string_view name) {
  const auto manifest_path = manifest_path_for(store_path, name);
  const auto view_dir = view_dir_in_root(store_path, name);
  const auto marker = removing_marker_path_for(store_path, name);
  if (!manifest_path || !view_dir || !marker)
    return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", name));
  std::vector<std::string> digests;
  if (auto manifest = read_manifest_file(*manifest_path)) {
    for (const auto& l : manifest->layers) digests.push_back(l.digest);
  } else {
    log::warn(kLogTarget, fmt::format("{} manifest 解析失败，仍继续删除（孤儿 blob 由全扫回收）: {}", name,
                                      manifest.error().display()));
  }
  // The marker names the blobs and stays until they are reclaimed, so a
  // removal cut short at any step is finished by the next store writer.
  std::string listed;
  for (const auto& d : digests) listed += d + '\n';
  if (auto ok = atomic_write_file(*marker, listed); !ok)
    return std::unexpected(with_context(fmt::format("写 {} 删除标记", name), ok.error()));
  crash_point("rm:marked");
  return finish_marked_removal(store_path, name, digests);
}

StoreResult<void> finish_marked_removal(const fs::path& store_path, std::string_view name,
                                        std::span<const std::string> digests) {
  const auto manifest_path = manifest_path_for(store_path, name);
  const auto view_dir = view_dir_in_root(store_path, name);
  const auto marker = removing_marker_path_for(store_path, name);
  if (!manifest_path || !view_dir || !marker)
    return fail(StoreErrc::InvalidInput, fmt::format("非法 id: {}", name));
  std::error_code ec;
  fs::remove(*manifest_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(failure(StoreErrc::Io, fmt::format("删 {} manifest", name), io_text(ec)));
  crash_point("rm:manifest-gone");
  ec.clear();
  fs::remove_all(*view_dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::warn(kLogTarget, fmt::format("删 {} 视图目录失败（blob 仍会被 GC 回收）: {}", name, ec.message()));
  crash_point("rm:view-gone");
  if (auto reclaimed = reclaim_exclusive_blobs(store_path, digests); !reclaimed)
    return std::unexpected(
        failure(StoreErrc::Io, fmt::format("回收 {} 的独占文件", name), reclaimed.error().display()));
  crash_point("rm:reclaimed");
  fs::remove(*marker, ec);
  sweep_stale_blob_temps(store_path, digests);
  return {};
}

std::vector<std::string> finish_interrupted_removals(const fs::path& store_path) {
  std::vector<std::string> finished;
  for (const std::string& stem : removal_marker_ids(store_path)) {
    // Background work never waits: a busy model is left for a later writer.
    auto model_lock = try_store_model_lock(store_path, stem);
    if (!model_lock) continue;
    auto global = try_store_global_lock_shared(store_path);
    if (!global) continue;
    const auto marker = removing_marker_path_for(store_path, stem);
    if (!marker || !fs::exists(*marker)) continue;
    std::vector<std::string> digests;
    if (auto listed = read_pending_digests(*marker)) digests = std::move(*listed);
    // A marker written before it named the blobs leaves them to the manifest.
    if (auto manifest = read_manifest_file(*manifest_path_for(store_path, stem)))
      for (const auto& l : manifest->layers) digests.push_back(l.digest);
    if (auto done = finish_marked_removal(store_path, stem, digests); !done) {
      log::warn(kLogTarget, fmt::format("完成被中断的删除 {} 失败: {}", stem, done.error().context));
      continue;
    }
    log::info(kLogTarget, fmt::format("已完成被中断的删除：{}", stem));
    finished.push_back(stem);
  }
  return finished;
}

std::expected<std::size_t, BlobReclaimError> reclaim_exclusive_blobs(const fs::path& store_path,
                                                                     std::span<const std::string> digests) {
  std::vector<std::string> sorted;
  for (const auto& d : digests)
    if (is_sha256_hex_digest(d)) sorted.push_back(d);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::size_t handled = 0;
  for (const auto& d : sorted) {
    auto lock = try_store_blob_lock(store_path, d);
    if (!lock) {
      if (lock.error().kind == StoreLockError::Kind::Busy) continue;
      BlobReclaimError e{BlobReclaimError::Kind::Lock};
      e.lock = lock.error();
      return std::unexpected(e);
    }
    auto referenced = referenced_digests(store_path);
    if (!referenced) return std::unexpected(referenced.error());
    if (referenced->contains(d)) continue;
    if (auto ec = delete_blob_file(store_path, d))
      return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, ec});
    ++handled;
  }
  return handled;
}

std::expected<std::set<std::string>, BlobReclaimError> referenced_digests(const fs::path& store_path) {
  return referenced_digests(store_path, {});
}

std::expected<std::set<std::string>, BlobReclaimError> referenced_digests(
    const fs::path& store_path, const std::function<bool(std::string_view id)>& skip_marker) {
  std::set<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(manifests_dir(store_path), ec), end;
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, ec});
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, ec});
    std::error_code st_ec;
    const auto st = it->symlink_status(st_ec);
    if (st_ec) return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, st_ec});
    if (st.type() == fs::file_type::directory || st.type() == fs::file_type::symlink) continue;
    const auto name = it->path().filename().string();
    if (name.starts_with(".pending.")) {
      if (skip_marker && skip_marker(std::string_view(name).substr(9))) continue;
      auto pending = read_pending_digests(it->path());
      if (!pending) return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, pending.error()});
      out.insert(pending->begin(), pending->end());
    } else if (!name.starts_with('.') && name.size() > 5 && name.ends_with(".json")) {
      auto manifest = read_manifest_file(it->path());
      if (!manifest) {
        BlobReclaimError e{BlobReclaimError::Kind::BadManifest};
        e.path = it->path().string();
        e.source = manifest.error().display();
        return std::unexpected(e);
      }
      for (const auto& l : manifest->layers) out.insert(l.digest);
    }
  }
  if (ec) return std::unexpected(BlobReclaimError{BlobReclaimError::Kind::Io, ec});
  return out;
}

std::error_code delete_blob_file(const fs::path& store_path, std::string_view digest) {
  std::error_code ec;
  fs::remove(blob_path_for(store_path, digest), ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

}  // namespace ardvex::models
