#include <fcntl.h>

#include <cerrno>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

// Open-file-description locks belong to the open file, not to the process:
// a second open of the same lock file in this process is refused like a
// holder in another process, and closing the descriptor releases the lock.
LockResult try_lock_whole_file(const UniqueFd& fd, bool shared) {
  struct flock fl {};
  fl.l_type = shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file and beyond: the whole file
  fl.l_pid = 0;
  for (;;) {
    if (::fcntl(fd.get(), F_OFD_SETLK, &fl) == 0) return {LockAttempt::Acquired, {}};
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) return {LockAttempt::Busy, {}};
    return {LockAttempt::Failed, {err, std::system_category()}};
  }
}

std::expected<bool, std::error_code> whole_file_locked_elsewhere(const UniqueFd& fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  for (;;) {
    if (::fcntl(fd.get(), F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

}  // namespace ardvex::platform
