#include "resolution/relocation_check.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/models/store_records.hpp"

namespace ardvex::resolution {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> lowered_stem(std::string_view model_id) {
  auto stem = models::model_id_to_file_stem(model_id);
  if (!stem) return std::nullopt;
  return ascii_lower(*stem);
}

enum class RecordVerdict { Unrelated, Blocks };

// One record file: it blocks when it cannot be read as a current record or
// when it names the model.
RecordVerdict judge_record(std::string_view bytes, std::string_view txn_id, const std::string& model_stem) {
  auto header = models::parse_wal_header(bytes);
  if (!header || header->schema != models::kMigrationRecordSchema) return RecordVerdict::Blocks;
  auto record = models::parse_migration_record(bytes);
  if (!record || record->txn_id != txn_id) return RecordVerdict::Blocks;
  const auto stem = lowered_stem(record->model_id);
  if (!stem || *stem == model_stem) return RecordVerdict::Blocks;
  return RecordVerdict::Unrelated;
}

}  // namespace

fs::path relocation_records_dir(const fs::path& data_root) {
  return data_root / "migrations";
}

bool is_model_relocating(const fs::path& data_root, std::string_view model_id) {
  const auto model_stem = lowered_stem(model_id);
  if (!model_stem) return false;
  const fs::path dir = relocation_records_dir(data_root);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return true;
    if (!fs::is_regular_file(status)) continue;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string txn_id = path.stem().string();
    if (!models::is_hex_txn_id(txn_id)) continue;
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return true;
    if (judge_record(*bytes, txn_id, *model_stem) == RecordVerdict::Blocks) return true;
  }
  return static_cast<bool>(ec);  // a listing cut short by an error
}

}  // namespace ardvex::resolution
