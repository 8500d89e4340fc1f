// Small file helpers of the store beside its paths: I/O errors with their
// text, whole-record reads with a size bound, line files and checksum texts,
// removal of a relocation's staging folder, and the file stems the catalog
// knows. Files read whole are bounded, so a damaged or hostile file cannot
// make a process read gigabytes into memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

// An I/O failure: the system's code (tested for "not found") and the text shown.
struct IoError {
  std::error_code code;
  std::string text;
};
template <class T>
using IoResult = std::expected<T, IoError>;

// "<context>: <system message>", or the message alone without a context.
IoError make_io_error(std::error_code code, std::string_view context = {});

// Whether the content file of the digest exists on the root.
bool store_path_exists(const std::filesystem::path& root, std::string_view digest);

// Removes <root>/.migrating/<txn_id> with its content; a missing folder is
// success. Refuses an id that is not 32 hex digits and a ".migrating" that
// is not a plain folder.
IoResult<void> remove_relocation_staging(const std::filesystem::path& root, std::string_view txn_id);

// Largest file read whole (manifests, ledgers, records).
inline constexpr std::uintmax_t kMaxRecordFileBytes = 16u * 1024 * 1024;
// Reads a whole record file, refusing one larger than kMaxRecordFileBytes.
IoResult<std::string> read_record_file(const std::filesystem::path& path);

// The lines of a text file; a missing file is an empty list.
IoResult<std::vector<std::string>> read_line_list(const std::filesystem::path& path);
// The first line (trailing "\r" dropped, trimmed) that is a lower-case SHA-256 digest.
std::optional<std::string> first_sha256_line(std::string_view text);

// For each entry whose id has a file stem, that stem in ASCII lower case.
std::set<std::string> catalog_file_stems(std::span<const CatalogModel> list);

}  // namespace ardvex::models
