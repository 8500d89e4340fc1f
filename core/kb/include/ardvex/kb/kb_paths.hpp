// The `kb` folder of the active profile: per knowledge base its vector
// sidecar `kb-<id>.tvim` and its lock file `kb-<id>.lock`. The lock keeps an
// indexing run and a deletion of the same knowledge base apart; the lock
// file stays on disk and the kernel releases the lock with its holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/kb/kb_error.hpp"

namespace ardvex::kb {

// Created with its parents when missing.
KbResult<std::filesystem::path> kb_dir();
KbResult<std::filesystem::path> kb_sidecar_path(int64_t kb_id);
KbResult<std::filesystem::path> kb_lock_path(int64_t kb_id);
std::string kb_busy_message(int64_t kb_id);

// Waits up to the lock's time limit for another holder to finish.
KbResult<FileLock> lock_kb(int64_t kb_id);
// One attempt without waiting.
KbResult<FileLock> try_lock_kb(int64_t kb_id);

}  // namespace ardvex::kb
