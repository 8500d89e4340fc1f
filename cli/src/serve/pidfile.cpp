#include "serve/pidfile.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/records/record_io.hpp"
#include "serve/health_probe.hpp"
#include "serve/runner/handle.hpp"

namespace ardvex::serve {
namespace {

constexpr std::string_view kLockName = "serve.pid.lock";
constexpr std::string_view kLockBusyText = "serve.pid 正被另一个 serve 持有";

std::string error_text(const std::error_code& ec) {
  return ec.message();
}

// Reads the root file, again after 50 ms while it is absent (4 reads in
// all): a second start may have created the file and not written it yet.
std::optional<PidInfo> read_with_retries(const std::filesystem::path& root) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto info = read_pidinfo_at(root)) return info;
  }
  return std::nullopt;
}

// A front started with port 0 records its port once it binds, after its
// runner came up: the file of one still starting is read again until it
// names the port, for as long as a front waits on its first runner.
std::optional<PidInfo> read_with_bound_port(const std::filesystem::path& root) {
  auto held = read_with_retries(root);
  const auto deadline =
      std::chrono::steady_clock::now() + scaled_serve_interval(kHandshakeLimit + kReadyWaitLimit);
  while (held && held->port == 0 && pidfile_owner_alive_at(root, *held) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto again = read_pidinfo_at(root)) held = std::move(again);
  }
  return held;
}

void delete_legacy_files(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root / "profiles", ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code ignored;
    std::filesystem::remove(pidfile_path(entry.path()), ignored);
  }
}

ServeResult<> write_info(const platform::UniqueFd& fd, const PidInfo& info) {
  if (auto ec = platform::write_all(fd, serialize_pidinfo(info))) {
    return serve_fail("写 pidfile 失败", {error_text(ec)});
  }
  return {};
}

}  // namespace

std::filesystem::path pidfile_path(const std::filesystem::path& folder) {
  return folder / kPidfileName;
}

uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::string serialize_pidinfo(const PidInfo& info) {
  return records::write_record_pretty(info);
}

std::optional<PidInfo> parse_pidinfo(std::string_view text) {
  auto info = records::parse_pid_info_json(text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::optional<PidInfo> read_pidinfo_at(const std::filesystem::path& folder) {
  auto text = platform::read_whole_file(pidfile_path(folder));
  if (!text) return std::nullopt;
  return parse_pidinfo(*text);
}

std::optional<PidInfo> read_pidfile() {
  return read_pidinfo_at(resolve_data_root());
}

std::string already_running_message(uint16_t port) {
  return fmt::format("引擎已在运行（端口 {}）；先 `ardvex serve stop` 再起", port);
}

ServeResult<> OwnedPidfile::set_port(uint16_t port) {
  PidInfo next = info_;
  next.port = port;
  auto written = write_file_atomically(pidfile_path(root_), serialize_pidinfo(next), FileAccess::Private);
  if (!written) return serve_fail("写 pidfile 失败", {written.error().context});
  info_ = std::move(next);
  return {};
}

ServeResult<OwnedPidfile> write_serve_pidfile_at(const std::filesystem::path& root, uint16_t port,
                                                 std::string_view token) {
  if (auto ec = ensure_data_root(root)) {
    return serve_fail(fmt::format("建 pidfile 目录失败: {}", root.string()), {error_text(ec)});
  }
  // Whoever holds the lock is a front that is still alive, answering yet or not.
  auto lock = try_exclusive_file_lock(root / kLockName, kLockBusyText);
  if (!lock) {
    if (lock.error().kind == LockErrc::Busy) {
      const auto held = read_with_bound_port(root);
      log::debug("ardvex::serve", fmt::format("引擎已在运行 pid={}", held ? held->pid : 0));
      return serve_fail(already_running_message(held && held->port != 0 ? held->port : port));
    }
    return serve_fail("创建 pidfile 失败", {lock.error().context});
  }

  // With the lock ours, no front of this data root runs: a file left here
  // is stale, even when another profile's engine answers on its port now.
  const std::filesystem::path target = pidfile_path(root);
  auto file = platform::create_new_file(target, 0600);
  if (!file) {
    if (file.error() != std::errc::file_exists)
      return serve_fail("创建 pidfile 失败", {error_text(file.error())});
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    file = platform::create_new_file(target, 0600);
    if (!file) return serve_fail("占位 pidfile 失败", {error_text(file.error())});
  }

  PidInfo info{platform::current_pid(), port, std::string(token), unix_seconds_now()};
  auto written = write_info(*file, info);
  file->close();
  if (!written) return std::unexpected(written.error());
  delete_legacy_files(root);
  return OwnedPidfile(std::move(*lock), root, std::move(info));
}

ServeResult<OwnedPidfile> write_serve_pidfile(uint16_t port, std::string_view token) {
  return write_serve_pidfile_at(resolve_data_root(), port, token);
}

void remove_pidfile_if_owned_at(const std::filesystem::path& root, uint32_t pid) {
  const auto info = read_pidinfo_at(root);
  if (!info || info->pid != pid) return;
  std::error_code ignored;
  std::filesystem::remove(pidfile_path(root), ignored);
}

void remove_pidfile_if_owned(uint32_t pid) {
  remove_pidfile_if_owned_at(resolve_data_root(), pid);
}

bool wait_until_front_ended_at(const std::filesystem::path& root, std::chrono::nanoseconds limit) {
  // No lock file: no front has ever run here.
  auto file = platform::open_read(root / kLockName);
  if (!file) return file.error() == std::errc::no_such_file_or_directory;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto wait = kLockFirstWait;
  for (;;) {
    auto held = platform::whole_file_locked_elsewhere(*file);
    if (!held) return false;
    if (!*held) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(wait);
    wait = next_lock_wait(wait);
  }
}

bool wait_until_front_ended(std::chrono::nanoseconds limit) {
  return wait_until_front_ended_at(resolve_data_root(), limit);
}

std::optional<PidInfo> promote_legacy_pidfile_at(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root / "profiles", ec);
  if (ec) return std::nullopt;
  std::optional<PidInfo> chosen;
  for (const auto& entry : it) {
    auto info = read_pidinfo_at(entry.path());
    if (!info) continue;
    if (probe_serve_port_control(info->port)) {
      chosen = std::move(info);
      break;
    }
  }
  if (!chosen) return std::nullopt;
  if (!ensure_data_root(root)) {
    if (auto file = platform::create_new_file(pidfile_path(root), 0600)) {
      (void)platform::write_all(*file, serialize_pidinfo(*chosen));
    }
  }
  auto root_info = read_pidinfo_at(root);
  if (!root_info || !probe_serve_port_control(root_info->port)) return std::nullopt;
  delete_legacy_files(root);
  return root_info;
}

std::optional<PidInfo> promote_legacy_pidfile() {
  return promote_legacy_pidfile_at(resolve_data_root());
}

bool pidfile_owner_alive_at(const std::filesystem::path& root, const PidInfo& info) {
  if (info.pid == 0 || !platform::process_exists(info.pid)) return false;
  auto lock = platform::open_read(root / kLockName);
  if (!lock) return false;
  const auto held = platform::whole_file_locked_elsewhere(*lock);
  return held && *held;
}

std::optional<PidInfo> read_held_pidfile_at(const std::filesystem::path& root) {
  auto info = read_pidinfo_at(root);
  if (!info) return promote_legacy_pidfile_at(root);
  if (!pidfile_owner_alive_at(root, *info)) return std::nullopt;
  return info;
}

std::optional<PidInfo> read_held_pidfile() {
  return read_held_pidfile_at(resolve_data_root());
}

std::optional<PidInfo> read_live_pidfile_at(const std::filesystem::path& root) {
  auto info = read_pidinfo_at(root);
  if (!info) return promote_legacy_pidfile_at(root);
  if (!pidfile_owner_alive_at(root, *info) || !probe_serve_port_control(info->port)) return std::nullopt;
  return info;
}

std::optional<PidInfo> read_live_pidfile() {
  return read_live_pidfile_at(resolve_data_root());
}

}  // namespace ardvex::serve
