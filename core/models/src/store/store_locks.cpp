#include "ardvex/models/store_locks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

StoreLockResult<StoreLockGuard> take(const fs::path& root, std::string name, bool shared, bool once) {
  std::error_code ec;
  fs::create_directories(store_locks_dir(root), ec);
  if (ec) return std::unexpected(StoreLockError{StoreLockError::Kind::Io, name, ec});
  auto file = platform::open_or_create_rw(store_locks_dir(root) / (name + ".lock"));
  if (!file) return std::unexpected(StoreLockError{StoreLockError::Kind::Io, name, file.error()});
  const auto limit = once ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(lock_time_limit());
  const auto outcome = lock_file_with_backoff(*file, shared, limit);
  switch (outcome.kind) {
    case LockOutcome::Acquired:
      return StoreLockGuard(std::move(name), FileLock(std::move(*file)));
    case LockOutcome::TimedOut:
      return std::unexpected(StoreLockError{StoreLockError::Kind::Busy, std::move(name), {}});
    case LockOutcome::Failed:
      break;
  }
  return std::unexpected(StoreLockError{StoreLockError::Kind::Io, std::move(name), outcome.error});
}

StoreLockResult<StoreLockGuard> model_lock(const fs::path& root, std::string_view model_id, bool once) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::unexpected(StoreLockError{StoreLockError::Kind::BadId, std::string(model_id), {}});
  return take(root, "store-model-" + *stem, false, once);
}

StoreLockResult<StoreLockGuard> blob_lock(const fs::path& root, std::string_view digest, bool once) {
  if (!is_sha256_hex_digest(digest))
    return std::unexpected(StoreLockError{StoreLockError::Kind::BadDigest, std::string(digest), {}});
  return take(root, "store-blob-" + std::string(digest), false, once);
}

}  // namespace

std::string StoreLockError::display() const {
  switch (kind) {
    case Kind::Busy:
      return fmt::format("{} 正被另一进程操作（install/migrate/remove/download），请稍后重试", key);
    case Kind::Io:
      return fmt::format("锁 I/O（{}）: {}", key, source.message());
    case Kind::Stale:
      return "存储盘疑似被强制拔出后重新连接（本次操作的保护已失效），已安全中止——请确认后重试";
    case Kind::BadId:
      return fmt::format("非法模型 id（无法解析为锁键）: {}", key);
    case Kind::BadDigest:
      return fmt::format("非法 digest（无法作为锁键）: {}", key);
  }
  return key;
}

Error<StoreErrc> lock_failure(std::string_view context, const StoreLockError& error) {
  return Error<StoreErrc>{StoreErrc::Lock, std::string(context) + ": " + error.display()};
}

StoreLockResult<StoreLockGuard> acquire_store_global_lock(const fs::path& root) {
  return take(root, std::string(kStoreGlobalLockName), true, false);
}
StoreLockResult<StoreLockGuard> acquire_store_global_lock_exclusive(const fs::path& root) {
  return take(root, std::string(kStoreGlobalLockName), false, false);
}
StoreLockResult<StoreLockGuard> try_store_global_lock_shared(const fs::path& root) {
  return take(root, std::string(kStoreGlobalLockName), true, true);
}
StoreLockResult<StoreLockGuard> acquire_store_model_lock(const fs::path& root, std::string_view model_id) {
  return model_lock(root, model_id, false);
}
StoreLockResult<StoreLockGuard> try_store_model_lock(const fs::path& root, std::string_view model_id) {
  return model_lock(root, model_id, true);
}
StoreLockResult<StoreLockGuard> acquire_store_blob_lock(const fs::path& root, std::string_view digest) {
  return blob_lock(root, digest, false);
}
StoreLockResult<StoreLockGuard> try_store_blob_lock(const fs::path& root, std::string_view digest) {
  return blob_lock(root, digest, true);
}

StoreLockResult<std::vector<StoreLockGuard>> acquire_store_blob_locks(const fs::path& root,
                                                                      std::span<const std::string> digests) {
  for (const auto& d : digests)
    if (!is_sha256_hex_digest(d))
      return std::unexpected(StoreLockError{StoreLockError::Kind::BadDigest, d, {}});
  std::vector<std::string> sorted(digests.begin(), digests.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<StoreLockGuard> held;
  held.reserve(sorted.size());
  for (const auto& d : sorted) {
    auto guard = blob_lock(root, d, false);
    if (!guard) {
      while (!held.empty()) held.pop_back();  // release in reverse
      return std::unexpected(guard.error());
    }
    held.push_back(std::move(*guard));
  }
  return held;
}

StoreLockResult<StoreLockGuard> try_store_txn_lock(const fs::path& root, std::string_view txn_id) {
  if (!is_hex_txn_id(txn_id))
    return std::unexpected(StoreLockError{StoreLockError::Kind::BadId, std::string(txn_id), {}});
  return take(root, "store-txn-" + std::string(txn_id), false, true);
}

StoreLockResult<WitnessLock> acquire_witness_lock(const fs::path& root) {
  std::string name = "witness-" + generate_random_hex_id();
  auto guard = take(root, name, false, true);
  if (!guard) return std::unexpected(guard.error());
  return WitnessLock{std::move(*guard), store_locks_dir(root) / (name + ".lock")};
}

StoreLockResult<void> check_witness_lock(const fs::path& lock_path, std::string_view name) {
  auto file = platform::open_or_create_rw(lock_path);
  if (!file)
    return std::unexpected(StoreLockError{StoreLockError::Kind::Io, std::string(name), file.error()});
  const auto attempt = platform::try_lock_whole_file(*file, false);
  switch (attempt.attempt) {
    case platform::LockAttempt::Busy:
      return {};
    case platform::LockAttempt::Acquired:
      return std::unexpected(StoreLockError{StoreLockError::Kind::Stale, std::string(name), {}});
    case platform::LockAttempt::Failed:
      break;
  }
  return std::unexpected(StoreLockError{StoreLockError::Kind::Io, std::string(name), attempt.error});
}

StoreResult<FileLock> acquire_model_download_lock(const fs::path& root, std::string_view model_id) {
  // The id names a file here, so it must be a plain name: an id with a path
  // separator or a leading dot would put the lock outside .locks.
  if (!is_valid_model_name(model_id))
    return fail(StoreErrc::InvalidInput, fmt::format("非法模型 id（无法解析为锁键）: {}", model_id));
  const auto dir = store_locks_dir(root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(StoreErrc::Io, fmt::format("建下载锁目录 {} 失败: {}", dir.string(), io_text(ec)));
  const auto path = dir / (std::string(model_id) + ".lock");
  auto file = platform::open_or_create_rw(path);
  if (!file)
    return fail(StoreErrc::Io,
                fmt::format("打开下载锁文件 {} 失败: {}", path.string(), io_text(file.error())));
  const auto attempt = platform::try_lock_whole_file(*file, false);
  if (attempt.attempt == platform::LockAttempt::Busy)
    return fail(StoreErrc::Lock, fmt::format("{} 正在被另一进程下载，请稍后重试", model_id));
  if (attempt.attempt == platform::LockAttempt::Failed)
    return fail(StoreErrc::Io, fmt::format("锁定 {} 失败: {}", path.string(), io_text(attempt.error)));
  // An older version kept the lock beside the staging; clear its leftover
  // only when nobody holds it.
  const auto old = root / (std::string(model_id) + ".download.lock");
  if (std::error_code probe; fs::exists(old, probe)) {
    auto old_file = platform::open_or_create_rw(old);
    if (old_file &&
        platform::try_lock_whole_file(*old_file, false).attempt == platform::LockAttempt::Acquired) {
      std::error_code rm;
      fs::remove(old, rm);
      if (rm)
        log::debug("ardvex_models::store::locks",
                   fmt::format("清理旧下载锁残留 {} 失败: {}", old.string(), rm.message()));
    }
  }
  return FileLock(std::move(*file));
}

}  // namespace ardvex::models
