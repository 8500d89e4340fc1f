// Guards of an operation on one store root, built on the store's locks: the
// volume witness, a lock that only a detach and re-attach of the disk (or its
// lock file vanishing) can lose, whose lock file goes with it; and the roll-back
// of a relocation's staging folder, done only under the model's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ardvex/models/store_locks.hpp"

namespace ardvex::models {

class VolumeWitness {
 public:
  explicit VolumeWitness(WitnessLock lock) : lock_(std::move(lock)) {}
  VolumeWitness(VolumeWitness&& other) noexcept;
  VolumeWitness& operator=(VolumeWitness&& other) noexcept;
  VolumeWitness(const VolumeWitness&) = delete;
  VolumeWitness& operator=(const VolumeWitness&) = delete;
  // Releases the lock, then deletes its file (a failure to delete is ignored).
  ~VolumeWitness();
  const std::string& key() const { return lock_.guard.name(); }
  const std::filesystem::path& lock_path() const { return lock_.path; }

 private:
  void release_and_delete();
  WitnessLock lock_;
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
