// Lock files of a store root, one per key in "<root>/.locks/<key>.lock":
// "store-global", "store-model-<stem>", "store-blob-<digest>",
// "store-txn-<txn id>" and "witness-<random id>". Keys are formed only from
// ids and digests that pass their rules, so a bad id is refused before any
// file is touched. Several locks are always taken in one order: the model
// lock, the global lock, then blob locks in ascending digest order, each
// digest once, so two operations never wait for each other in a cycle.
// A guard releases its lock when dropped; lock files stay, except a
// witness's, which goes with its witness.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ardvex/common/platform.hpp"

namespace ardvex::models {

struct StoreLockError {
  enum class Kind : std::uint8_t { Busy, Io, Stale, BadId, BadDigest };
  Kind kind = Kind::Busy;
  std::string key;         // the lock key; the id for BadId, the digest for BadDigest
  std::error_code source;  // Io: the cause
  std::string source_text;

  static StoreLockError busy(std::string key) { return {Kind::Busy, std::move(key), {}, {}}; }
  static StoreLockError io(std::string key, std::error_code ec);
  static StoreLockError stale(std::string key) { return {Kind::Stale, std::move(key), {}, {}}; }
  static StoreLockError bad_id(std::string id) { return {Kind::BadId, std::move(id), {}, {}}; }
  static StoreLockError bad_digest(std::string digest) {
    return {Kind::BadDigest, std::move(digest), {}, {}};
  }

  std::string display() const;
  // Busy { key: "…" }, Io { key: "…", source: … }, BadId("…"), …
  std::string debug() const;
};

template <class T>
using StoreLockResult = std::expected<T, StoreLockError>;

inline constexpr std::string_view kStoreGlobalLockKey = "store-global";

// "store-model-<stem>", or BadId with the id.
StoreLockResult<std::string> store_model_lock_key(std::string_view model_id);
// "store-blob-<digest>", or BadDigest with the digest.
StoreLockResult<std::string> store_blob_lock_key(std::string_view digest);
// "store-txn-<txn id>", or BadId with the id.
StoreLockResult<std::string> store_txn_lock_key(std::string_view txn_id);

class StoreLockGuard {
 public:
  StoreLockGuard(std::string key, platform::UniqueFd file) : key_(std::move(key)), file_(std::move(file)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
  platform::UniqueFd file_;
};

enum class LockMode : std::uint8_t { Shared, Exclusive };
enum class LockWait : std::uint8_t { UpTo3s, OneAttempt };

// Creates ".locks" when missing, opens or creates "<key>.lock" and locks it.
StoreLockResult<StoreLockGuard> acquire_store_lock(const std::filesystem::path& root, std::string_view key,
                                                   LockMode mode, LockWait wait);

// The model's exclusive lock, waiting up to 3 s.
StoreLockResult<StoreLockGuard> acquire_store_model_lock(const std::filesystem::path& root,
                                                         std::string_view model_id,
                                                         LockWait wait = LockWait::UpTo3s);
// Exclusive locks of all digests, ascending and each once; on a failure none stays held.
StoreLockResult<std::vector<StoreLockGuard>> acquire_store_blob_locks(const std::filesystem::path& root,
                                                                      std::span<const std::string> digests,
                                                                      LockWait wait = LockWait::UpTo3s);

// Proof that the disk under an operation stayed put: a lock that only a
// detach and re-attach of the disk (or its file vanishing) can lose.
class VolumeWitness {
 public:
  VolumeWitness(StoreLockGuard guard, std::filesystem::path path)
      : guard_(std::move(guard)), path_(std::move(path)) {}
  VolumeWitness(VolumeWitness&& other) noexcept;
  VolumeWitness& operator=(VolumeWitness&&) noexcept;
  ~VolumeWitness();
  const std::string& key() const { return guard_.key(); }
  const std::filesystem::path& lock_path() const { return path_; }

 private:
  void release_and_delete();
  StoreLockGuard guard_;
  std::filesystem::path path_;
};

StoreLockResult<VolumeWitness> create_volume_witness(const std::filesystem::path& root);
// Success while the witness still holds its lock; Stale once it no longer does.
StoreLockResult<void> check_volume_witness(const VolumeWitness& witness);

enum class DiscardOutcome : std::uint8_t { Done, SkippedBusy };
// Under the model lock (one attempt), removes the transaction's staging folder
// and the model's pending digest marker. A busy model lock skips the work.
std::expected<DiscardOutcome, std::string> discard_relocation_staging(const std::filesystem::path& root,
                                                                      std::string_view model_id,
                                                                      std::string_view txn_id);

}  // namespace ardvex::models
