#include "ardvex/models/store_lock_calls.hpp"

#include <fmt/format.h>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

StoreLockResult<StoreLockGuard> keyed(const fs::path& root, const StoreLockResult<std::string>& key,
                                      LockMode mode, LockWait wait) {
  if (!key) return std::unexpected(key.error());
  return acquire_store_lock(root, *key, mode, wait);
}

}  // namespace

Error<StoreErrc> lock_failure(std::string_view context, const StoreLockError& error) {
  return Error<StoreErrc>{StoreErrc::Lock, std::string(context) + ": " + error.display()};
}

StoreLockResult<StoreLockGuard> acquire_store_global_lock(const fs::path& root) {
  return acquire_store_lock(root, kStoreGlobalLockKey, LockMode::Shared, LockWait::UpTo3s);
}
StoreLockResult<StoreLockGuard> acquire_store_global_lock_exclusive(const fs::path& root) {
  return acquire_store_lock(root, kStoreGlobalLockKey, LockMode::Exclusive, LockWait::UpTo3s);
}
StoreLockResult<StoreLockGuard> try_store_global_lock_shared(const fs::path& root) {
  return acquire_store_lock(root, kStoreGlobalLockKey, LockMode::Shared, LockWait::OneAttempt);
}
StoreLockResult<StoreLockGuard> try_store_model_lock(const fs::path& root, std::string_view model_id) {
  return acquire_store_model_lock(root, model_id, LockWait::OneAttempt);
}
StoreLockResult<StoreLockGuard> acquire_store_blob_lock(const fs::path& root, std::string_view digest) {
  return keyed(root, store_blob_lock_key(digest), LockMode::Exclusive, LockWait::UpTo3s);
}
StoreLockResult<StoreLockGuard> try_store_blob_lock(const fs::path& root, std::string_view digest) {
  return keyed(root, store_blob_lock_key(digest), LockMode::Exclusive, LockWait::OneAttempt);
}
StoreLockResult<StoreLockGuard> try_store_txn_lock(const fs::path& root, std::string_view txn_id) {
  return keyed(root, store_txn_lock_key(txn_id), LockMode::Exclusive, LockWait::OneAttempt);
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
  if (entry_exists(old)) {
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
