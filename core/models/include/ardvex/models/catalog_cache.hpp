// The cached remote catalog "~/.ardvex/catalog.json" (independent of the
// profile). It is used instead of the compiled-in catalog only when it is at
// most 1 MiB, parses strictly, is at least as new as the compiled-in catalog
// and its entries pass the list checks; otherwise readers fall back without
// failing. Writing checks the body before touching the disk, keeps models
// that are still installed in the models root though the feed dropped them,
// and replaces the file whole through a per-process temporary file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_file.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

inline constexpr std::uintmax_t kCachedCatalogMaxBytes = 1'048'576;

// The file's last-write time and size; two stamps compare field by field.
struct CatalogStamp {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  bool operator==(const CatalogStamp&) const = default;
};

std::filesystem::path cached_catalog_path();
std::optional<CatalogStamp> cached_catalog_stamp();
std::optional<CatalogStamp> catalog_stamp_of(const std::filesystem::path& path);

// The accepted cache, expanded and checked; `builtin_version` is the version
// it must reach.
std::optional<std::vector<CatalogModel>> read_cached_catalog_at(const std::filesystem::path& path,
                                                                std::int64_t builtin_version);
std::optional<std::vector<CatalogModel>> read_cached_catalog();
// The document without the version check and the list checks; no logging.
std::optional<CatalogFile> read_cached_catalog_file_at(const std::filesystem::path& path);
std::optional<CatalogFile> read_cached_catalog_file();
// The file exists and is not accepted.
bool cached_catalog_rejected();

// Checks the fetched body and stores it; the number of entries stored, or the
// text to show.
std::expected<std::size_t, std::string> write_cached_catalog_at(const std::filesystem::path& path,
                                                                std::string_view body,
                                                                const std::filesystem::path& models_root);
std::expected<std::size_t, std::string> write_cached_catalog(std::string_view body);

}  // namespace ardvex::models
