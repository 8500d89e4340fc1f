#include "ardvex/models/volume_witness.hpp"

#include <fmt/format.h>

#include <utility>

#include "ardvex/models/store_files.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {
namespace fs = std::filesystem;

VolumeWitness::VolumeWitness(VolumeWitness&& other) noexcept
    : lock_{std::move(other.lock_.guard), std::exchange(other.lock_.path, {})} {}

VolumeWitness& VolumeWitness::operator=(VolumeWitness&& other) noexcept {
  if (this != &other) {
    release_and_delete();
    lock_.guard = std::move(other.lock_.guard);
    lock_.path = std::exchange(other.lock_.path, {});
  }
  return *this;
}

VolumeWitness::~VolumeWitness() {
  release_and_delete();
}

void VolumeWitness::release_and_delete() {
  if (lock_.path.empty()) return;  // moved from
  // Moving the guard out and dropping it closes the lock file before it is deleted.
  { [[maybe_unused]] StoreLockGuard released = std::move(lock_.guard); }
  std::error_code ignored;
  fs::remove(lock_.path, ignored);
  lock_.path.clear();
}

StoreLockResult<VolumeWitness> create_volume_witness(const fs::path& root) {
  auto lock = acquire_witness_lock(root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return VolumeWitness(std::move(*lock));
}

StoreLockResult<void> check_volume_witness(const VolumeWitness& witness) {
  return check_witness_lock(witness.lock_path(), witness.key());
}

std::expected<DiscardOutcome, std::string> discard_relocation_staging(const fs::path& root,
                                                                      std::string_view model_id,
                                                                      std::string_view txn_id) {
  auto lock = try_store_model_lock(root, model_id);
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
