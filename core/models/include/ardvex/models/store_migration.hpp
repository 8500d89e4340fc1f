// The store-format marker and the conversion of plain per-model folders into
// the content-addressed layout. `.store-format` holds the decimal version;
// a root written by a newer format refuses every writer that checks it. The
// conversion never copies data on a file system with hard links: each file
// that matches the catalog's digest and size gains a second name under
// .blobs and stays in place as the view, and the manifest is written last.
// A folder that fails its checks is left as it is and reported.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

inline constexpr std::uint32_t kStoreFormatVersion = 1;

// Trimmed, optional "+", unsigned 32-bit decimal; anything else 4294967295.
std::uint32_t parse_store_format(std::string_view text);
StoreResult<void> check_store_format(const std::filesystem::path& root);
std::expected<bool, std::error_code> probe_hardlink_support(const std::filesystem::path& root);

// Folders that may hold a model: real directories with valid model names,
// not staging folders, sorted.
std::expected<std::vector<std::string>, std::error_code> list_model_dirs(const std::filesystem::path& root);

enum class ModelMigrationOutcome : std::uint8_t { migrated, partial, already, not_in_catalog, skipped };

struct CasMigrationReport {
  std::uint32_t migrated = 0;
  std::uint32_t partial = 0;
  std::uint32_t already = 0;
  std::uint32_t skipped = 0;
  std::vector<std::pair<std::string, std::string>> failed;  // folder, error chain
  bool fs_unsupported = false;
};

// How a folder name is looked up in the catalog.
using CatalogLookup = std::function<std::optional<CatalogModel>(std::string_view)>;
CatalogLookup builtin_catalog_lookup();

StoreResult<ModelMigrationOutcome> migrate_model_dir(const std::filesystem::path& root,
                                                     std::string_view folder_name, bool dedup,
                                                     const CatalogLookup& lookup);
StoreResult<CasMigrationReport> migrate_to_content_addressed_store(const std::filesystem::path& models_root,
                                                                   bool dedup, const CatalogLookup& lookup);

}  // namespace ardvex::models
