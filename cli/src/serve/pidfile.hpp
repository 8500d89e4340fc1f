// `serve.pid` in the data root: which front process of `ardvex serve` runs,
// on which port, and the admin token its admin routes expect. The front
// creates it 0600 before anything else starts and holds `serve.pid.lock` for
// its whole life, so of two concurrent starts exactly one wins and neither
// can delete the other's file; a file whose writer is gone (no lock holder)
// is stale and replaced, whatever answers on its port. Readers take no lock and see
// a half-written file as absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/records/sample_records.hpp"
#include "serve/error.hpp"

namespace ardvex::serve {

using PidInfo = records::PidInfo;

inline constexpr std::string_view kPidfileName = "serve.pid";

std::filesystem::path pidfile_path(const std::filesystem::path& folder);
// Pretty JSON with a two-space indent, members in declared order, no final newline.
std::string serialize_pidinfo(const PidInfo& info);
std::optional<PidInfo> parse_pidinfo(std::string_view text);
std::optional<PidInfo> read_pidinfo_at(const std::filesystem::path& folder);
std::optional<PidInfo> read_pidfile();

// "引擎已在运行（端口 {}）；先 `ardvex serve stop` 再起"
std::string already_running_message(uint16_t port);

// The pid file of this front, with the lock that makes it ours.
class OwnedPidfile {
 public:
  OwnedPidfile(FileLock lock, std::filesystem::path root, PidInfo info)
      : lock_(std::move(lock)), root_(std::move(root)), info_(std::move(info)) {}
  const PidInfo& info() const { return info_; }
  // Rewrites the file with the port the front really bound (for port 0).
  ServeResult<> set_port(uint16_t port);

 private:
  FileLock lock_;
  std::filesystem::path root_;
  PidInfo info_;
};

// Creates the root pid file for this process, refusing while a live front
// holds it; deletes legacy per-profile files afterwards.
ServeResult<OwnedPidfile> write_serve_pidfile(uint16_t port, std::string_view token);
ServeResult<OwnedPidfile> write_serve_pidfile_at(const std::filesystem::path& root, uint16_t port,
                                                 std::string_view token);

// Deletes the root pid file only when it names `pid`.
void remove_pidfile_if_owned(uint32_t pid);
void remove_pidfile_if_owned_at(const std::filesystem::path& root, uint32_t pid);

// Waits, at most `limit`, until no front holds the lock beside the root pid
// file: a front stops answering before its process ends, and a start made
// in between is refused. Whether the lock was let go.
bool wait_until_front_ended(std::chrono::nanoseconds limit);
bool wait_until_front_ended_at(const std::filesystem::path& root, std::chrono::nanoseconds limit);

// Whether the front that wrote `info` still runs: its process exists and
// an open file holds `serve.pid.lock` beside the pid file. Without that the
// file is stale, whatever answers on its port now (another profile's
// engine may have taken it).
bool pidfile_owner_alive_at(const std::filesystem::path& root, const PidInfo& info);
// The root pid file while its front runs (answering yet or not), else a
// live legacy file; nothing for a stale file.
std::optional<PidInfo> read_held_pidfile();
std::optional<PidInfo> read_held_pidfile_at(const std::filesystem::path& root);

std::optional<PidInfo> promote_legacy_pidfile();
std::optional<PidInfo> promote_legacy_pidfile_at(const std::filesystem::path& root);
std::optional<PidInfo> read_live_pidfile();
std::optional<PidInfo> read_live_pidfile_at(const std::filesystem::path& root);

// Seconds since the epoch, 0 for a clock before it.
uint64_t unix_seconds_now();

}  // namespace ardvex::serve
