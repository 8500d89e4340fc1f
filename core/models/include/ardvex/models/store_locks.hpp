// The store's lock files in <root>/.locks: `store-global` (shared for ordinary
// work, exclusive for collection), one per model (`store-model-<stem>`), one
// per blob (`store-blob-<digest>`), one per relocation transaction and the
// witness lock that shows later whether the disk was detached meanwhile.
// Order, always: model lock, then `store-global`, then blob locks in
// ascending digest order; released in reverse. Nobody waits more than 3 s.
// Locks are per open file, so two guards in one process exclude each other.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct StoreLockError {
  enum class Kind { Busy, Io, Stale, BadId, BadDigest };
  Kind kind = Kind::Io;
  std::string key;  // the lock name, or the refused id or digest
  std::error_code source;
  std::string display() const;
};

template <class T>
using StoreLockResult = std::expected<T, StoreLockError>;

class StoreLockGuard {
 public:
  StoreLockGuard(std::string name, FileLock lock) : name_(std::move(name)), lock_(std::move(lock)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  FileLock lock_;
};

inline constexpr std::string_view kStoreGlobalLockName = "store-global";
inline constexpr std::string_view kStoreBusyText = "存储正忙（可能正在整理维护）·稍后重试";

StoreLockResult<StoreLockGuard> acquire_store_global_lock(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> acquire_store_global_lock_exclusive(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> try_store_global_lock_shared(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> acquire_store_model_lock(const std::filesystem::path& root,
                                                         std::string_view model_id);
StoreLockResult<StoreLockGuard> try_store_model_lock(const std::filesystem::path& root,
                                                     std::string_view model_id);
StoreLockResult<StoreLockGuard> acquire_store_blob_lock(const std::filesystem::path& root,
                                                        std::string_view digest);
StoreLockResult<StoreLockGuard> try_store_blob_lock(const std::filesystem::path& root,
                                                    std::string_view digest);
// Checked, sorted and de-duplicated first; all or none are held.
StoreLockResult<std::vector<StoreLockGuard>> acquire_store_blob_locks(const std::filesystem::path& root,
                                                                      std::span<const std::string> digests);
StoreLockResult<StoreLockGuard> try_store_txn_lock(const std::filesystem::path& root,
                                                   std::string_view txn_id);

struct WitnessLock {
  StoreLockGuard guard;
  std::filesystem::path path;
};
StoreLockResult<WitnessLock> acquire_witness_lock(const std::filesystem::path& root);
// Success while this process still holds the witness; Stale once it is gone.
StoreLockResult<void> check_witness_lock(const std::filesystem::path& lock_path, std::string_view name);

// One download of a model per root: <root>/.locks/<model id>.lock, one try.
StoreResult<FileLock> acquire_model_download_lock(const std::filesystem::path& root,
                                                  std::string_view model_id);

// A lock error as a store error with the given context.
Error<StoreErrc> lock_failure(std::string_view context, const StoreLockError& error);

}  // namespace ardvex::models
