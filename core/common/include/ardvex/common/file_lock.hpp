// Lock files that serialise read-modify-write cycles between processes: an
// exclusive or shared lock on a sibling ".lock" file, taken without blocking
// and retried 5 ms, 10 ms, ... doubling up to 100 ms for the time limit.
// A FileLock owns the open lock file; dropping it releases the lock, and the
// kernel releases it when the holder dies, so no lock is ever stale. A second
// handle in the same process is refused like another process.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex {

enum class LockErrc {
  Busy,  // context is exactly the caller's busy text
  Io,
};

template <class T>
using LockResult = Result<T, LockErrc>;

class FileLock {
 public:
  explicit FileLock(platform::UniqueFd file) : file_(std::move(file)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  platform::UniqueFd file_;
};

struct LockOutcome {
  enum Kind { Acquired, TimedOut, Failed } kind;
  std::error_code error;  // set when Failed
};

inline constexpr std::chrono::milliseconds kLockFirstWait{5};
inline constexpr std::chrono::milliseconds kLockMaxWait{100};
inline constexpr std::chrono::seconds kLockTimeLimit{3};
// How long a taker waits for a lock held elsewhere: ARDVEX_LOCK_WAIT_MS (a
// whole number of milliseconds), else kLockTimeLimit.
inline constexpr const char* kLockWaitEnv = "ARDVEX_LOCK_WAIT_MS";
std::chrono::milliseconds lock_time_limit();

// The wait after `current` in the retry schedule: doubled, at most 100 ms.
std::chrono::milliseconds next_lock_wait(std::chrono::milliseconds current);

LockResult<platform::UniqueFd> open_lock_file(const std::filesystem::path& path);
// The first attempt is always made, so a limit of 0 is a single attempt.
LockOutcome lock_file_with_backoff(const platform::UniqueFd& file, bool shared,
                                   std::chrono::nanoseconds limit);
LockResult<FileLock> acquire_exclusive_file_lock(const std::filesystem::path& path,
                                                 std::string_view busy_text);
// The same with its own time limit instead of lock_time_limit().
LockResult<FileLock> acquire_exclusive_file_lock(const std::filesystem::path& path,
                                                 std::string_view busy_text, std::chrono::nanoseconds limit);
LockResult<FileLock> try_exclusive_file_lock(const std::filesystem::path& path, std::string_view busy_text);

namespace platform {
// Whether another open file holds a lock on the file behind `fd` that an
// exclusive whole-file lock would meet; asks without taking anything.
std::expected<bool, std::error_code> whole_file_locked_elsewhere(const UniqueFd& fd);
}  // namespace platform

}  // namespace ardvex
