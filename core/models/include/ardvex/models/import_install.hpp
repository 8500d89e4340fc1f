// Installs a GGUF file that another tool holds (and, when given, its
// multimodal projector) into the content-addressed store under a run id: the
// files are copied into a private staging folder under the models root,
// hashed there and handed to the store's ingest. The sources are only read.
// A staging folder is guarded by a lock file in the root's `.locks` for as
// long as its install runs, so the sweep of leftovers removes only folders
// whose install has ended (in any process) and never one still in use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

struct ImportInstallResult {
  std::string id;
  std::filesystem::path model_dir;         // the view directory the ingest returned
  std::string weights_file;                // "<id>.gguf"
  std::string weights_sha256;              // of the staged copy
  std::optional<std::string> mmproj_file;  // "mmproj-<id>.gguf"
  std::uint64_t weights_size = 0;
  std::uint64_t mmproj_size = 0;
};

// Phase 0 copies into staging, phase 1 hashes the staged copies; `total` is
// the summed size of the sources and `done` never exceeds it. Called from a
// polling thread during a copy.
using ImportProgress = std::function<void(std::uint8_t phase, std::uint64_t done, std::uint64_t total)>;

// Runs on each staged copy right after it was copied, before it is hashed.
using StagedCopyHook = std::function<void(const std::filesystem::path& staged_file)>;

inline constexpr std::string_view kSourceLabel = "源模型";
inline constexpr std::string_view kCompanionLabel = "配套 mmproj";
inline constexpr std::string_view kImportStagingPrefix = ".import-staging.";

StoreResult<ImportInstallResult> install_imported_model(const std::filesystem::path& models_root,
                                                        const std::filesystem::path& source,
                                                        const std::optional<std::filesystem::path>& companion,
                                                        std::string_view id, const ImportProgress& progress,
                                                        const StagedCopyHook& after_copy = {});

// The staging folders of installs that are no longer running, by name.
std::vector<std::string> abandoned_import_staging(const std::filesystem::path& models_root);
// Removes them.
void sweep_import_staging(const std::filesystem::path& models_root);

// The canonical path and size of a regular file; the label names it in errors.
StoreResult<std::pair<std::filesystem::path, std::uint64_t>> inspect_import_file(
    const std::filesystem::path& path, std::string_view label);

// ".import-staging.<pid>.<sequence><nanoseconds>".
std::string import_staging_name(unsigned pid, std::uint64_t sequence, std::uint64_t nanos);
bool is_import_staging_name(std::string_view name);

// SHA-256 as 64 lower-case hex digits, read 64 KiB at a time; reports
// (0, length) first, then at most every 250 ms, then the final count.
std::expected<std::string, std::error_code> sha256_file_with_progress(
    const std::filesystem::path& path,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& report);

// Removes <root>/<name> when it is a real folder; a missing one is success.
StoreResult<void> remove_dir_under_root(const std::filesystem::path& root, std::string_view name);

}  // namespace ardvex::models
