// The thin layer over the operating system that the rest of ardvex stands on:
// environment, link tests without following, whole-file locks, durable
// flushes, the executable's folder, random bytes and shared-library loading.
// Nothing outside this module calls these POSIX facilities directly.
// Invariant: locks taken here are open-file-description locks, so a second
// handle in the same process is refused like another process would be.
#pragma once

#include <compare>
#include <cstddef>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ardvex::platform {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; reports the close error, which matters after writes.
  std::error_code close();

 private:
  int fd_ = -1;
};

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env_value(const char* name);
// Set only when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);
// Sets a variable for this process and its children unless it is set.
void set_env_if_unset(const char* name, const std::string& value);
// Standard error is a terminal (not a file or a pipe).
bool stderr_is_terminal();

// lstat: true when the entry itself is a symbolic link; an error when the
// entry cannot be examined (missing included).
std::expected<bool, std::error_code> is_symlink_no_follow(const std::filesystem::path& path);

// The device number of the file system holding `path` (stat, links followed).
std::expected<unsigned long long, std::error_code> device_id_of(const std::filesystem::path& path);

// Creates one folder with the given permission bits (before the umask);
// an existing folder is success.
std::error_code make_dir(const std::filesystem::path& path, unsigned mode);

// Opens `path` for writing, failing when it already exists (O_EXCL).
std::expected<UniqueFd, std::error_code> create_new_file(const std::filesystem::path& path, unsigned mode);
// Opens `path` read-write, creating it when missing and never truncating.
std::expected<UniqueFd, std::error_code> open_or_create_rw(const std::filesystem::path& path);

// Opens an existing file for reading.
std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path);
// Opens `path` for writing, created when missing and emptied when present.
std::expected<UniqueFd, std::error_code> create_truncate(const std::filesystem::path& path, unsigned mode);
// One read of at most out.size() bytes (retried when interrupted); 0 at the end.
std::expected<std::size_t, std::error_code> read_some(const UniqueFd& fd, std::span<char> out);
// Waits at most `timeout` until `fd` can be read (data, end of file or an
// error): true when it can, false when the time passed.
std::expected<bool, std::error_code> wait_readable(const UniqueFd& fd, std::chrono::milliseconds timeout);

// Which file a name leads to (not following a last link): two names of one
// file (hard links) have the same identity.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path);

// Reads a whole file; ENOENT/ENOTDIR come back as their error codes.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Opens `path` for appending (created when missing, mode 0644).
std::expected<UniqueFd, std::error_code> open_append(const std::filesystem::path& path);

std::error_code write_all(const UniqueFd& fd, std::string_view bytes);
// One positional write (pwrite); the number of bytes it stored, which may be
// fewer than asked and is 0 only when nothing could be stored.
std::expected<std::size_t, std::error_code> write_at(const UniqueFd& fd, std::string_view bytes,
                                                     unsigned long long offset);
// Sets the file's length (ftruncate): grows with a hole or cuts.
std::error_code set_file_length(const UniqueFd& fd, unsigned long long length);
std::expected<unsigned long long, std::error_code> file_length(const UniqueFd& fd);
std::error_code fsync_file(const UniqueFd& fd);
// Flushes a folder's entries (after a rename). Unopenable folders give
// nothing to flush and count as success.
std::error_code fsync_dir(const std::filesystem::path& dir);

enum class LockAttempt { Acquired, Busy, Failed };
struct LockResult {
  LockAttempt attempt;
  std::error_code error;  // set when Failed
};
// One non-blocking attempt at a whole-file lock on `fd`.
LockResult try_lock_whole_file(const UniqueFd& fd, bool shared);

// The folder of the running executable (/proc/self/exe), if known.
std::optional<std::filesystem::path> executable_dir();

// Fills `out` from the kernel's random source; false when it cannot.
bool random_bytes(std::span<std::byte> out);

unsigned current_pid();

// Caps the allocator's per-thread arenas: each reserves 64 MB of address
// space for good, so a burst of short-lived threads would otherwise keep
// gigabytes reserved, and under an address-space limit the engine would
// find no room for its buffers afterwards.
void bound_allocator_arenas(int arenas);
// Whether a process with this id exists (one of another user counts too).
bool process_exists(unsigned pid);
// Ends the process at once, as a kill would: no destructors, no flushing.
[[noreturn]] void die_abruptly();

// File name of the ONNX Runtime library on this platform.
std::string_view onnxruntime_library_name();
// File name of NVIDIA's CUDA driver library, loaded by name.
std::string_view cuda_driver_library_name();
// File name under which the system loader finds major version `major` of the
// library `name` ("avformat", 59 → "libavformat.so.59").
std::string versioned_library_name(std::string_view name, int major);

// A loaded shared library, unloaded when dropped unless released.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Loads with the system loader's default search; the error is its text.
  static std::expected<SharedLibrary, std::string> open(const std::filesystem::path& path);
  std::expected<void*, std::string> symbol(const char* name) const;
  // Keeps the library loaded for the rest of the process.
  void leak() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace ardvex::platform
