// GPU backend packages: single files fetched from one address with their
// size and SHA-256 checked before they are moved into place, and whole
// packages (a "manifest.json" listing bare file names with digests and
// sizes) installed as <data root>/backends/<variant>.
// Invariants: nothing is written outside the backends folder (variant and
// file names are plain names, checked before any folder is made); a file
// reaches the staging folder only after its digest matched, and the staging
// folder becomes the variant's folder only when every listed file is there,
// verified, and nothing else is; a failed download keeps the staging folder
// so the next install resumes, a failed verification deletes it. Signed
// addresses appear in messages only redacted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/store_records.hpp"

namespace ardvex::models {

enum class BackendErrc { InvalidInput, Io, Remote, NotFound, Verify, Busy };
using BackendError = Error<BackendErrc>;
template <class T>
using BackendResult = Result<T, BackendErrc>;

inline constexpr std::size_t kBackendManifestBodyLimit = 262'144;

bool is_valid_backend_name(std::string_view name);
bool is_safe_file_name(std::string_view name);
bool is_valid_files_base(std::string_view files_base);

// Every occurrence of `url` replaced by "<signed-url>", then every "token="
// value by "<redacted>".
std::string redact_signed_url_text(std::string_view text, std::string_view url);

struct SignedDownloadOptions {
  // Also accept http://127.0.0.1 (the backend installer's loopback allowance).
  bool allow_loopback_http = false;
  TransferTuning tuning = {};
};

// One file from `url` into target_dir/file_name, resumable through a
// temporary folder "." + name + ".downloading" beside it.
BackendResult<void> download_signed_file(std::string_view url, std::string_view expected_sha256,
                                         std::uint64_t declared_size, const std::filesystem::path& target_dir,
                                         std::string_view file_name, const ProgressSink& progress,
                                         const SignedDownloadOptions& options = {});

BackendResult<void> validate_backend_manifest(const BackendManifest& manifest, std::string_view variant,
                                              std::string_view engine_version);
// The manifest of a folder of built files (sub-folders, links and an existing
// "manifest.json" skipped), sorted by name and validated.
BackendResult<BackendManifest> build_backend_manifest_from_dir(const std::filesystem::path& dir,
                                                               std::string_view variant,
                                                               std::string_view engine_version,
                                                               std::string_view llama_version,
                                                               std::string_view files_base);

// The folder holds exactly the listed files as regular files (no links, no
// sub-folders, nothing undeclared), each with its size and SHA-256.
BackendResult<void> verify_dir_against_expected_blobs(const std::filesystem::path& dir,
                                                      const std::vector<ExpectedBlob>& files);

std::filesystem::path backends_dir();
std::filesystem::path backend_dir(std::string_view variant);

// Downloads, verifies and swaps in the package of `variant` for this engine
// version and platform; returns the installed folder.
BackendResult<std::filesystem::path> install_backend(std::string_view engine_version,
                                                     std::string_view variant, const ProgressSink& progress,
                                                     const TransferTuning& tuning = {});

// Installed variant names, sorted: folders (links followed) with valid-text
// names, not hidden, not ".bak".
std::vector<std::string> scan_installed_backends();
std::vector<std::filesystem::path> list_installed_backend_dirs();
BackendResult<void> remove_backend(std::string_view variant);

}  // namespace ardvex::models
