#include "ardvex/models/relocation_records.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_files.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

Error<StoreErrc> io_failure(std::string_view context, const fs::path& path, const std::error_code& ec) {
  return Error<StoreErrc>{StoreErrc::Io, fmt::format("{}{}: {}", context, path.string(), io_text(ec))};
}

WalEntry bad_entry(std::string txn_id, BadWalReason reason) {
  WalEntry entry;
  entry.kind = WalEntry::Kind::Bad;
  entry.txn_id = std::move(txn_id);
  entry.reason = std::move(reason);
  return entry;
}

WalEntry classify(std::string txn_id, std::string_view bytes) {
  auto header = parse_wal_header(bytes);
  if (!header) return bad_entry(std::move(txn_id), {BadWalReason::Kind::Parse, header.error().context, 0});
  if (header->schema > kMigrationRecordSchema) {
    WalEntry entry;
    entry.kind = WalEntry::Kind::Future;
    entry.txn_id = std::move(txn_id);
    entry.schema = header->schema;
    return entry;
  }
  if (header->schema < kMigrationRecordSchema)
    return bad_entry(std::move(txn_id), {BadWalReason::Kind::OldSchema, {}, header->schema});
  auto record = parse_migration_record(bytes);
  if (!record) return bad_entry(std::move(txn_id), {BadWalReason::Kind::Parse, record.error().context, 0});
  if (record->txn_id != txn_id)
    return bad_entry(std::move(txn_id), {BadWalReason::Kind::Parse, std::string(kTxnMismatchText), 0});
  WalEntry entry;
  entry.txn_id = std::move(txn_id);
  entry.record = std::move(*record);
  return entry;
}

std::optional<std::string> lowered_stem(std::string_view model_id) {
  auto stem = model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return ascii_lower(*stem);
}

}  // namespace

std::string BadWalReason::display() const {
  if (kind == Kind::OldSchema)
    return fmt::format("schema 过旧（{}·期望 {}·无前向迁移器）", schema, kMigrationRecordSchema);
  return fmt::format("解析失败（{}）", text);
}

fs::path migrations_dir(const fs::path& data_root) {
  return data_root / "migrations";
}

fs::path wal_path(const fs::path& data_root, std::string_view txn_id) {
  return migrations_dir(data_root) / (std::string(txn_id) + ".json");
}

StoreResult<std::vector<WalEntry>> list_wal_entries(const fs::path& data_root) {
  const fs::path dir = migrations_dir(data_root);
  std::vector<WalEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return entries;
  if (ec) return std::unexpected(io_failure("扫 WAL 目录 ", dir, ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_failure("读 WAL 目录项 ", dir, ec));
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(io_failure("探测 WAL 目录项类型 ", dir, ec));
    if (status.type() != fs::file_type::regular) continue;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    std::string stem = path.stem().string();
    if (!is_hex_txn_id(stem)) continue;
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(io_failure("读 WAL ", path, bytes.error()));
    entries.push_back(classify(std::move(stem), *bytes));
  }
  if (ec) return std::unexpected(io_failure("读 WAL 目录项 ", dir, ec));
  return entries;
}

StoreResult<void> remove_wal(const fs::path& data_root, std::string_view txn_id) {
  const fs::path path = wal_path(data_root, txn_id);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(io_failure("删 WAL ", path, ec));
  return {};
}

bool wal_is_fresh(const fs::path& data_root, std::string_view txn_id) {
  std::error_code ec;
  const auto modified = fs::last_write_time(wal_path(data_root, txn_id), ec);
  if (ec) return true;
  const auto now = fs::file_time_type::clock::now();
  if (now < modified) return true;
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - modified).count();
  return age <= kWalFreshMillis;
}

bool is_model_relocating(const fs::path& data_root, std::string_view model_id) {
  const auto stem = lowered_stem(model_id);
  if (!stem) return false;
  auto entries = list_wal_entries(data_root);
  if (!entries) return true;
  for (const auto& entry : *entries) {
    if (entry.kind != WalEntry::Kind::Record) return true;
    const auto other = lowered_stem(entry.record.model_id);
    if (!other || *other == *stem) return true;
  }
  return false;
}

StoreResult<void> write_wal(const fs::path& data_root, const MigrationRecord& record) {
  if (!is_hex_txn_id(record.txn_id))
    return fail(StoreErrc::InvalidInput, "非法 txn_id（非 32-hex）·拒构造删除路径");
  return atomic_write_file(wal_path(data_root, record.txn_id), migration_record_to_json(record));
}

}  // namespace ardvex::models
