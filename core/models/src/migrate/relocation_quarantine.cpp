#include "ardvex/models/relocation_quarantine.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ardvex/common/logging.hpp"
#include "ardvex/models/store_locks.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kRecoverTarget = "ardvex_models::store::relocate::recover";
constexpr std::string_view kListTarget = "ardvex_models::store::relocate::quarantine";

std::uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Error<StoreErrc> io_failure(std::string context, const std::error_code& ec) {
  return Error<StoreErrc>{StoreErrc::Io, fmt::format("{}: {}", context, io_text(ec))};
}

std::optional<std::uint64_t> mtime_millis(const fs::path& path) {
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(modified);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

fs::path quarantine_dir(const fs::path& data_root) {
  return migrations_dir(data_root) / "quarantine";
}

StoreResult<void> quarantine_wal(const fs::path& data_root, std::string_view txn_id) {
  const fs::path source = wal_path(data_root, txn_id);
  const fs::path dir = quarantine_dir(data_root);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_failure(fmt::format("建 quarantine 目录 {}", dir.string()), ec));
  const std::string first = std::string(txn_id) + ".json";
  const std::string candidates[] = {first, fmt::format("{}.{}", first, now_unix_millis())};
  bool linked = false;
  for (const auto& name : candidates) {
    const fs::path target = dir / name;
    ec.clear();
    // A hard link never replaces an existing name, so two quarantines of the
    // same id cannot clobber each other.
    fs::create_hard_link(source, target, ec);
    if (!ec) {
      linked = true;
      break;
    }
    if (ec == std::errc::file_exists) continue;
    if (ec == std::errc::no_such_file_or_directory) {
      std::error_code probe;
      const bool still_there = fs::exists(fs::symlink_status(source, probe));
      if (probe && probe != std::errc::no_such_file_or_directory)
        return std::unexpected(io_failure(fmt::format("复核坏 WAL src {}", source.string()), probe));
      if (!still_there) return {};
      return std::unexpected(
          io_failure(fmt::format("硬链坏 WAL 到 {}（src 仍在·疑 qdir 被并发删）", target.string()), ec));
    }
    return std::unexpected(io_failure(fmt::format("硬链坏 WAL 到 {}", target.string()), ec));
  }
  if (!linked)
    return fail(StoreErrc::Io,
                fmt::format("quarantine 目标名冲突（txn {}·极罕见）——保留原 WAL 待重试", txn_id));
  fs::remove(source, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(io_failure(fmt::format("隔离后删源 WAL {}", source.string()), ec));
  return {};
}

void quarantine_bad_entry(const fs::path& data_root, std::string_view txn_id, const BadWalReason& reason,
                          RecoverySummary& summary) {
  auto lock = try_store_txn_lock(data_root, txn_id);
  if (!lock) {
    if (lock.error().kind != StoreLockError::Kind::Busy)
      log::warn(kRecoverTarget,
                fmt::format("探坏 WAL {} 事务锁失败（保守跳过·待重试）: {}", txn_id, lock.error().display()));
    ++summary.busy;
    return;
  }
  std::error_code ec;
  const auto status = fs::status(wal_path(data_root, txn_id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kRecoverTarget,
              fmt::format("再核坏 WAL {} 是否仍在失败（保守跳过）: {}", txn_id, ec.message()));
    ++summary.busy;
    return;
  }
  if (!fs::exists(status)) return;
  log::error(
      kRecoverTarget,
      fmt::format("隔离损坏迁移 WAL {}（{}）→ migrations/quarantine/（保留不删）·可能残留目标孤儿·请运行 "
                  "`ardvex doctor`",
                  txn_id, reason.display()));
  if (auto moved = quarantine_wal(data_root, txn_id); !moved) {
    log::warn(kRecoverTarget,
              fmt::format("隔离坏 WAL {} 失败（保留待重试）: {}", txn_id, moved.error().context));
    ++summary.pending;
    return;
  }
  ++summary.quarantined;
}

StoreResult<QuarantineListing> list_quarantine(const fs::path& data_root) {
  const fs::path dir = quarantine_dir(data_root);
  QuarantineListing listing;
  std::error_code ec;
  const auto status = fs::symlink_status(dir, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && status.type() == fs::file_type::not_found))
    return listing;
  if (ec) return std::unexpected(io_failure(fmt::format("探测 quarantine 目录 {}", dir.string()), ec));
  if (status.type() != fs::file_type::directory) {
    log::warn(kListTarget,
              fmt::format("quarantine 目录 {} 非普通目录（疑 symlink 篡改）——跳过", dir.string()));
    listing.incomplete = true;
    return listing;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(io_failure(fmt::format("扫 quarantine 目录 {}", dir.string()), ec));
  for (const fs::directory_iterator end; it != end;) {
    const fs::path path = it->path();
    const auto entry_status = it->symlink_status(ec);
    if (ec) {
      log::warn(kListTarget, fmt::format("读 quarantine 项元数据 {} 失败: {}", path.string(), ec.message()));
      listing.incomplete = true;
    } else if (entry_status.type() == fs::file_type::regular) {
      QuarantinedWal wal;
      const std::string name = path.filename().string();
      wal.txn_id = name.substr(0, name.find('.'));
      wal.path = path.string();
      wal.bytes = it->file_size(ec);
      if (ec) {
        listing.incomplete = true;
        wal.bytes = 0;
      }
      wal.mtime_millis = mtime_millis(path);
      listing.entries.push_back(std::move(wal));
    }
    it.increment(ec);
    if (ec) {
      log::warn(kListTarget, fmt::format("读 quarantine 目录项失败: {}", ec.message()));
      listing.incomplete = true;
      break;
    }
  }
  return listing;
}

}  // namespace ardvex::models
