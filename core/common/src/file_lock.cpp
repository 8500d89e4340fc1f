#include "ardvex/common/file_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "ardvex/common/env_duration.hpp"

namespace ardvex {

std::chrono::milliseconds lock_time_limit() {
  return platform::env_milliseconds(kLockWaitEnv, kLockTimeLimit);
}

std::chrono::milliseconds next_lock_wait(std::chrono::milliseconds current) {
  return std::min(current * 2, kLockMaxWait);
}

LockResult<platform::UniqueFd> open_lock_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return fail(LockErrc::Io,
                  fmt::format("建锁文件目录 {} 失败: {}", path.parent_path().string(), ec.message()));
    }
  }
  auto file = platform::open_or_create_rw(path);
  if (!file)
    return fail(LockErrc::Io, fmt::format("打开锁文件 {} 失败: {}", path.string(), file.error().message()));
  return std::move(*file);
}

LockOutcome lock_file_with_backoff(const platform::UniqueFd& file, bool shared,
                                   std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto wait = kLockFirstWait;
  for (;;) {
    auto r = platform::try_lock_whole_file(file, shared);
    if (r.attempt == platform::LockAttempt::Acquired) return {LockOutcome::Acquired, {}};
    if (r.attempt == platform::LockAttempt::Failed) return {LockOutcome::Failed, r.error};
    if (std::chrono::steady_clock::now() >= deadline) return {LockOutcome::TimedOut, {}};
    std::this_thread::sleep_for(wait);
    wait = next_lock_wait(wait);
  }
}

namespace {

LockResult<FileLock> exclusive_lock(const std::filesystem::path& path, std::string_view busy_text,
                                    std::chrono::nanoseconds limit) {
  auto file = open_lock_file(path);
  if (!file) return std::unexpected(file.error());
  auto outcome = lock_file_with_backoff(*file, /*shared=*/false, limit);
  switch (outcome.kind) {
    case LockOutcome::Acquired:
      return FileLock(std::move(*file));
    case LockOutcome::TimedOut:
      return fail(LockErrc::Busy, std::string(busy_text));
    case LockOutcome::Failed:
      break;
  }
  return fail(LockErrc::Io, fmt::format("锁定 {} 失败: {}", path.string(), outcome.error.message()));
}

}  // namespace

LockResult<FileLock> acquire_exclusive_file_lock(const std::filesystem::path& path,
                                                 std::string_view busy_text) {
  return exclusive_lock(path, busy_text, lock_time_limit());
}

LockResult<FileLock> acquire_exclusive_file_lock(const std::filesystem::path& path,
                                                 std::string_view busy_text, std::chrono::nanoseconds limit) {
  return exclusive_lock(path, busy_text, limit);
}

LockResult<FileLock> try_exclusive_file_lock(const std::filesystem::path& path, std::string_view busy_text) {
  return exclusive_lock(path, busy_text, std::chrono::nanoseconds::zero());
}

}  // namespace ardvex
