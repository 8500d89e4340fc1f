// Replaces a file whole: the bytes go to a uniquely named temporary sibling
// ("<name>.tmp.<pid>.<counter>"), are flushed to the disk and renamed over
// the target, so a reader sees the old or the new content, never a mix.
// The counter is process-wide and atomic, so threads never share a name.
// Concurrent writers of one target are not serialised here: callers doing
// read-modify-write hold the target's lock file (file_lock.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex {

enum class AtomicWriteErrc { Io, TempNameCollision };

// Permission bits of a file created by an atomic write. Files that hold a
// secret (API key, token) are private to the user.
enum class FileAccess : unsigned { Shared = 0644, Private = 0600 };

inline constexpr std::string_view kTempNameCollisionText = "原子写 tmp 名连续碰撞（异常）";

Result<void, AtomicWriteErrc> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    FileAccess access = FileAccess::Shared);

// The temporary name for one attempt: target name (or "f" when it has none
// or it is not UTF-8), ".tmp.", pid, ".", counter.
std::string atomic_temp_name(const std::filesystem::path& target, unsigned pid, uint64_t counter);

// Whether a file name has the shape of such a temporary ("….tmp.<pid>.<n>"):
// folder scans skip these, as they belong to a write still in flight.
bool is_atomic_temp_name(std::string_view name);

// Removes the temporaries of `target` that writers left when they died
// (their process is gone); a living writer's temporary stays. Called by a
// writer before it writes, so a crash's leftover (which may hold a secret)
// lasts only until the next write.
void sweep_dead_writers_temps(const std::filesystem::path& target);

// The temporaries of any target in `dir` whose writer process is gone, for
// folders whose files a killed writer may never write again.
std::vector<std::filesystem::path> dead_writers_temps_in(const std::filesystem::path& dir);

}  // namespace ardvex
