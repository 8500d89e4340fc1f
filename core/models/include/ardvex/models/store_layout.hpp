// The parts of a store root's layout that the store itself adds to the
// shared names in store_paths.hpp: view directories, the removal marker, the
// pending-digest marker's writer and reader, and entry probes that never
// follow links. Also the store's error value: a kind plus a context chain
// "step: cause", the form every store operation reports in.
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
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

enum class StoreErrc {
  Io,
  InvalidInput,
  Lock,      // a store lock could not be taken
  Blob,      // placing a blob or a view failed
  Manifest,  // a manifest could not be read, built or written
  Volume,    // the volume gate or a re-check refused
  NotFound,  // nothing of that name is installed
  Refused,   // outside the root, a newer store format, ...
};

template <class T>
using StoreResult = Result<T, StoreErrc>;

// "context: cause", keeping the cause's kind.
template <class Kind>
Error<Kind> with_context(std::string_view context, Error<Kind> cause) {
  cause.context = std::string(context) + ": " + cause.context;
  return cause;
}
inline std::string io_text(const std::error_code& ec) {
  return ec.message();
}

// <root>/.manifests/.removing.<stem>, or nothing.
std::optional<std::filesystem::path> removing_marker_path_for(const std::filesystem::path& root,
                                                              std::string_view model_id);
// <root>/<stem>, or nothing.
std::optional<std::filesystem::path> view_dir_in_root(const std::filesystem::path& root,
                                                      std::string_view model_id);
// The view directory of an installed model in the first usable root holding
// it, else under the built-in root (the raw id when it has no stem).
std::filesystem::path model_view_dir(std::string_view model_id);

// Metadata readable without following links.
bool entry_exists(const std::filesystem::path& path);
// true/false for present/absent; any other failure as the error.
std::expected<bool, std::error_code> probe_entry(const std::filesystem::path& path);

// The store's atomic write as a store result.
StoreResult<void> write_store_file(const std::filesystem::path& path, std::string_view bytes);

// One digest and a line feed per valid digest, others left out.
std::string pending_marker_text(std::span<const std::string> digests);
StoreResult<void> write_pending_digest_marker(const std::filesystem::path& root, std::string_view model_id,
                                              std::span<const std::string> digests);
// Valid digest lines of a marker (trimmed, "\r" dropped); missing is empty.
std::expected<std::vector<std::string>, std::error_code> read_pending_digests(
    const std::filesystem::path& marker);

}  // namespace ardvex::models
