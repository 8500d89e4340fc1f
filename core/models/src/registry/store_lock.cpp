#include "ardvex/models/store_lock.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {
namespace fs = std::filesystem;
namespace {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

StoreLockError StoreLockError::io(std::string key, std::error_code ec) {
  return {Kind::Io, std::move(key), ec, ec.message()};
}

std::string StoreLockError::display() const {
  switch (kind) {
    case Kind::Busy:
      return key + " 正被另一进程操作（install/migrate/remove/download），请稍后重试";
    case Kind::Io:
      return fmt::format("锁 I/O（{}）: {}", key, source_text);
    case Kind::Stale:
      return "存储盘疑似被强制拔出后重新连接（本次操作的保护已失效），已安全中止——请确认后重试";
    case Kind::BadId:
      return "非法模型 id（无法解析为锁键）: " + key;
    case Kind::BadDigest:
      return "非法 digest（无法作为锁键）: " + key;
  }
  return {};
}

std::string StoreLockError::debug() const {
  switch (kind) {
    case Kind::Busy:
      return "Busy { key: " + debug_quoted(key) + " }";
    case Kind::Io:
      return fmt::format("Io {{ key: {}, source: {} }}", debug_quoted(key), debug_quoted(source_text));
    case Kind::Stale:
      return "Stale { key: " + debug_quoted(key) + " }";
    case Kind::BadId:
      return "BadId(" + debug_quoted(key) + ")";
    case Kind::BadDigest:
      return "BadDigest(" + debug_quoted(key) + ")";
  }
  return {};
}

StoreLockResult<std::string> store_model_lock_key(std::string_view model_id) {
  const auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::unexpected(StoreLockError::bad_id(std::string(model_id)));
  return "store-model-" + *stem;
}

StoreLockResult<std::string> store_blob_lock_key(std::string_view digest) {
  if (!is_sha256_hex_digest(digest)) return std::unexpected(StoreLockError::bad_digest(std::string(digest)));
  return fmt::format("store-blob-{}", digest);
}

StoreLockResult<std::string> store_txn_lock_key(std::string_view txn_id) {
  if (!is_hex_txn_id(txn_id)) return std::unexpected(StoreLockError::bad_id(std::string(txn_id)));
  return fmt::format("store-txn-{}", txn_id);
}

StoreLockResult<StoreLockGuard> acquire_store_lock(const fs::path& root, std::string_view key, LockMode mode,
                                                   LockWait wait) {
  const std::string name(key);
  const fs::path dir = store_locks_dir(root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(StoreLockError::io(name, ec));
  auto file = platform::open_or_create_rw(dir / (name + ".lock"));
  if (!file) return std::unexpected(StoreLockError::io(name, file.error()));
  const auto limit =
      wait == LockWait::UpTo3s ? std::chrono::nanoseconds(kLockTimeLimit) : std::chrono::nanoseconds::zero();
  const auto outcome = lock_file_with_backoff(*file, mode == LockMode::Shared, limit);
  switch (outcome.kind) {
    case LockOutcome::Acquired:
      return StoreLockGuard(name, std::move(*file));
    case LockOutcome::TimedOut:
      return std::unexpected(StoreLockError::busy(name));
    case LockOutcome::Failed:
      break;
  }
  return std::unexpected(StoreLockError::io(name, outcome.error));
}

StoreLockResult<StoreLockGuard> acquire_store_model_lock(const fs::path& root, std::string_view model_id,
                                                         LockWait wait) {
  auto key = store_model_lock_key(model_id);
  if (!key) return std::unexpected(std::move(key.error()));
  return acquire_store_lock(root, *key, LockMode::Exclusive, wait);
}

StoreLockResult<std::vector<StoreLockGuard>> acquire_store_blob_locks(const fs::path& root,
                                                                      std::span<const std::string> digests,
                                                                      LockWait wait) {
  for (const std::string& digest : digests) {
    if (!is_sha256_hex_digest(digest)) return std::unexpected(StoreLockError::bad_digest(digest));
  }
  std::vector<std::string> ordered(digests.begin(), digests.end());
  std::sort(ordered.begin(), ordered.end());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  std::vector<StoreLockGuard> guards;
  guards.reserve(ordered.size());
  for (const std::string& digest : ordered) {
    auto guard = acquire_store_lock(root, "store-blob-" + digest, LockMode::Exclusive, wait);
    if (!guard) return std::unexpected(std::move(guard.error()));  // drops the guards taken so far
    guards.push_back(std::move(*guard));
  }
  return guards;
}

VolumeWitness::VolumeWitness(VolumeWitness&& other) noexcept
    : guard_(std::move(other.guard_)), path_(std::exchange(other.path_, {})) {}

VolumeWitness& VolumeWitness::operator=(VolumeWitness&& other) noexcept {
  if (this != &other) {
    release_and_delete();
    guard_ = std::move(other.guard_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

VolumeWitness::~VolumeWitness() {
  release_and_delete();
}

void VolumeWitness::release_and_delete() {
  if (path_.empty()) return;  // moved from
  guard_ = StoreLockGuard(guard_.key(), platform::UniqueFd());
  std::error_code ignored;
  fs::remove(path_, ignored);
  path_.clear();
}

StoreLockResult<VolumeWitness> create_volume_witness(const fs::path& root) {
  const std::string key = "witness-" + generate_random_hex_id();
  auto guard = acquire_store_lock(root, key, LockMode::Exclusive, LockWait::OneAttempt);
  if (!guard) return std::unexpected(std::move(guard.error()));
  return VolumeWitness(std::move(*guard), store_locks_dir(root) / (key + ".lock"));
}

StoreLockResult<void> check_volume_witness(const VolumeWitness& witness) {
  auto file = platform::open_or_create_rw(witness.lock_path());
  if (!file) return std::unexpected(StoreLockError::io(witness.key(), file.error()));
  const auto attempt = platform::try_lock_whole_file(*file, /*shared=*/false);
  switch (attempt.attempt) {
    case platform::LockAttempt::Acquired:
      return std::unexpected(StoreLockError::stale(witness.key()));  // closing the handle releases it
    case platform::LockAttempt::Busy:
      return {};
    case platform::LockAttempt::Failed:
      break;
  }
  return std::unexpected(StoreLockError::io(witness.key(), attempt.error));
}

std::expected<DiscardOutcome, std::string> discard_relocation_staging(const fs::path& root,
                                                                      std::string_view model_id,
                                                                      std::string_view txn_id) {
  auto lock = acquire_store_model_lock(root, model_id, LockWait::OneAttempt);
  if (!lock) {
    if (lock.error().kind == StoreLockError::Kind::Busy) return DiscardOutcome::SkippedBusy;
    return std::unexpected(fmt::format("取 {} staging 回滚锁失败: {}", model_id, lock.error().display()));
  }
  if (auto removed = remove_relocation_staging(root, txn_id); !removed) {
    const fs::path staging = root / ".migrating" / std::string(txn_id);
    return std::unexpected(fmt::format("清 staging {} 失败: {}", staging.string(), removed.error().text));
  }
  (void)remove_pending_digest_marker(root, model_id);
  return DiscardOutcome::Done;
}

}  // namespace ardvex::models
