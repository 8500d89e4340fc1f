// The lock calls the store's operations make, on top of the lock files of
// store_lock.hpp: shared or exclusive `store-global`, single model and blob
// locks with a wait of up to 3 s or one try, the relocation transaction
// lock, and the per-root download lock named by the catalog id. Order, as
// everywhere: model lock, `store-global`, blob locks ascending.
#pragma once

#include <filesystem>
#include <string_view>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/models/store_layout.hpp"
#include "ardvex/models/store_lock.hpp"

namespace ardvex::models {

inline constexpr std::string_view kStoreBusyText = "存储正忙（可能正在整理维护）·稍后重试";

StoreLockResult<StoreLockGuard> acquire_store_global_lock(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> acquire_store_global_lock_exclusive(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> try_store_global_lock_shared(const std::filesystem::path& root);
StoreLockResult<StoreLockGuard> try_store_model_lock(const std::filesystem::path& root,
                                                     std::string_view model_id);
StoreLockResult<StoreLockGuard> acquire_store_blob_lock(const std::filesystem::path& root,
                                                        std::string_view digest);
StoreLockResult<StoreLockGuard> try_store_blob_lock(const std::filesystem::path& root,
                                                    std::string_view digest);
StoreLockResult<StoreLockGuard> try_store_txn_lock(const std::filesystem::path& root,
                                                   std::string_view txn_id);

// One download of a model per root: <root>/.locks/<model id>.lock, one try.
StoreResult<FileLock> acquire_model_download_lock(const std::filesystem::path& root,
                                                  std::string_view model_id);

// A lock error as a store error with the given context.
Error<StoreErrc> lock_failure(std::string_view context, const StoreLockError& error);

}  // namespace ardvex::models
