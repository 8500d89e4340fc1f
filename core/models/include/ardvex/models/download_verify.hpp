// Verification of a folder of downloaded files against the files a catalog
// entry expects: the two sets must match exactly, each file with its size
// and SHA-256, and no other file may be present. Fail-closed: an entry that
// expects nothing cannot be verified. Files are matched by base name, the
// name they get in staging and in the view folder, so a catalog path with
// folders verifies too. Transfer resume records ("*.parts") are not files of
// the download, and the licence notice the download itself writes into a
// view folder is not an undeclared file. Verification never changes the
// folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

inline constexpr std::size_t kVerifyReadBuffer = 65'536;

// (bytes done, bytes total): 0 first, at most every 250 ms, the final count last.
using HashProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// 64 lower-case hex digits.
std::expected<std::string, std::error_code> hash_file_sha256_with_progress(const std::filesystem::path& path,
                                                                           const HashProgress& progress);
std::expected<std::string, std::error_code> hash_file_sha256_with_size(const std::filesystem::path& path);

// Every file below `dir`, depth first in directory order, without "parts" files.
std::expected<std::vector<std::filesystem::path>, std::error_code> list_staged_files(
    const std::filesystem::path& dir);

// With a store root, a file whose blob the store already holds is checked
// by size only (the download made it from that blob).
StoreResult<void> verify_dir_against_expected_blobs(const std::filesystem::path& dir,
                                                    std::span<const ExpectedBlob> expected_blobs,
                                                    const std::optional<std::filesystem::path>& store_root);

}  // namespace ardvex::models
