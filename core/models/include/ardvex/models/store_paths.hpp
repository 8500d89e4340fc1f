// The names and paths of a store root's files, computed and never stored:
// model ids become file stems (":" -> "-"), digests and transaction ids are
// checked before they form a name, and every store file is replaced whole
// through a hidden temporary sibling. An id, digest or name that fails its
// rule never reaches the file system: the path functions answer nothing.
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

// The id with every ':' as '-', when that is a valid model name.
std::optional<std::string> model_id_to_file_stem(std::string_view model_id);
// Exactly 64 of 0-9 and a-f; upper-case digits are refused.
bool is_sha256_hex_digest(std::string_view text);
// Exactly 32 hexadecimal digits, either case.
bool is_hex_txn_id(std::string_view text);
// 1 to 255 bytes, no '/' or '\\', not "." or "..", no leading '.'.
bool is_plain_base_name(std::string_view text);

std::filesystem::path manifests_dir(const std::filesystem::path& root);
std::filesystem::path blobs_dir(const std::filesystem::path& root);
std::filesystem::path store_locks_dir(const std::filesystem::path& root);
// <root>/.manifests/<stem>.json
std::optional<std::filesystem::path> manifest_path_for(const std::filesystem::path& root,
                                                       std::string_view model_id);
// <root>/.manifests/.pending.<stem>
std::optional<std::filesystem::path> pending_marker_path_for(const std::filesystem::path& root,
                                                             std::string_view model_id);
// <root>/.blobs/sha256-<digest>; the digest is used as given.
std::filesystem::path blob_path_for(const std::filesystem::path& root, std::string_view digest);
// Whether the content file of the digest exists on the root.
bool store_path_exists(const std::filesystem::path& root, std::string_view digest);

inline constexpr std::string_view kAtomicWriteNoParent = "原子写目标路径无父目录";

// Writes "." + name + ".tmp." + pid beside the target, flushes it and renames
// it over the target; on failure the temporary file is removed and the target
// keeps its old content. Creates the parent folder when missing.
IoResult<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

// Removes <root>/.migrating/<txn_id> with its content; a missing folder is
// success. Refuses an id that is not 32 hex digits and a ".migrating" that
// is not a plain folder.
IoResult<void> remove_relocation_staging(const std::filesystem::path& root, std::string_view txn_id);
// Deletes the model's pending digest marker; missing is success.
IoResult<void> remove_pending_digest_marker(const std::filesystem::path& root, std::string_view model_id);

// The lines of a text file; a missing file is an empty list.
IoResult<std::vector<std::string>> read_line_list(const std::filesystem::path& path);
// The first line (trailing "\r" dropped, trimmed) that is a lower-case SHA-256 digest.
std::optional<std::string> first_sha256_line(std::string_view text);

// Largest file the store reads whole (manifests, ledgers, records); larger
// ones are refused rather than read into memory.
inline constexpr std::uintmax_t kMaxRecordFileBytes = 16u * 1024 * 1024;
// Reads a whole record file, refusing one larger than kMaxRecordFileBytes.
IoResult<std::string> read_record_file(const std::filesystem::path& path);

// For each entry whose id has a file stem, that stem in ASCII lower case.
std::set<std::string> catalog_file_stems(std::span<const CatalogModel> list);

}  // namespace ardvex::models
