// Layout of one store root and the name rules behind it. Every store path is
// computed here from a root, a model id or a digest; an id that cannot form a
// safe file stem gets no path at all, so it never reaches the file system.
//   .manifests/<stem>.json, .manifests/.pending.<stem>, .manifests/.removing.<stem>
//   .blobs/sha256-<hex>, .locks/<name>.lock, .store-format, <stem>/ (views)
// Also the store's error value: a kind plus a context chain "step: cause".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::models {

enum class StoreErrc {
  Io,
  InvalidInput,
  Lock,      // a store lock could not be taken
  Blob,      // placing a blob or a view failed
  Manifest,  // a manifest could not be read, built or written
  Volume,    // the volume gate or a re-check refused
  NotFound,  // nothing of that name is installed
  Refused,   // a request the store will not carry out (outside the root, newer format, ...)
};

template <class T>
using StoreResult = Result<T, StoreErrc>;

// "context: cause", keeping the cause's kind.
template <class Kind>
Error<Kind> with_context(std::string_view context, Error<Kind> cause) {
  cause.context = std::string(context) + ": " + cause.context;
  return cause;
}
std::string io_text(const std::error_code& ec);

std::optional<std::string> model_id_to_file_stem(std::string_view model_id);
bool is_sha256_hex_digest(std::string_view text);
bool is_hex_txn_id(std::string_view text);
bool is_safe_view_name(std::string_view text);

std::filesystem::path manifests_dir(const std::filesystem::path& root);
std::filesystem::path blobs_dir(const std::filesystem::path& root);
std::filesystem::path store_locks_dir(const std::filesystem::path& root);
std::optional<std::filesystem::path> manifest_path_for(const std::filesystem::path& root,
                                                       std::string_view model_id);
std::optional<std::filesystem::path> pending_marker_path_for(const std::filesystem::path& root,
                                                             std::string_view model_id);
std::optional<std::filesystem::path> removing_marker_path_for(const std::filesystem::path& root,
                                                              std::string_view model_id);
std::optional<std::filesystem::path> view_dir_in_root(const std::filesystem::path& root,
                                                      std::string_view model_id);
// The digest is used unchanged; callers validate it first.
std::filesystem::path blob_path_for(const std::filesystem::path& root, std::string_view digest);
// The view directory of an installed model in the first usable root holding it.
std::filesystem::path model_view_dir(std::string_view model_id);
// The same folder under a store path already found.
std::filesystem::path model_view_dir_in(const std::filesystem::path& store_path, std::string_view model_id);

// Metadata readable without following links.
bool entry_exists(const std::filesystem::path& path);
// true/false for present/absent; any other failure as the error.
std::expected<bool, std::error_code> probe_entry(const std::filesystem::path& path);

inline constexpr std::string_view kNoParentText = "原子写目标路径无父目录";
// Whole or not at all: temporary sibling, flushed, renamed, folder flushed.
StoreResult<void> atomic_write_file(const std::filesystem::path& path, std::string_view bytes);

// One digest and a line feed per valid digest, others left out.
std::string pending_marker_text(std::span<const std::string> digests);
StoreResult<void> write_pending_digest_marker(const std::filesystem::path& root, std::string_view model_id,
                                              std::span<const std::string> digests);
StoreResult<void> remove_pending_digest_marker(const std::filesystem::path& root, std::string_view model_id);
// Valid digest lines of a marker; a missing marker is an empty list.
std::expected<std::vector<std::string>, std::error_code> read_pending_digests(
    const std::filesystem::path& marker);

}  // namespace ardvex::models
