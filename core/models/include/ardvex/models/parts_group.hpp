// One parts group of a catalog model (one repository's worth of files with
// its own sources) fetched into the download's staging folder, and the
// staging folder completed from blobs the store already holds. Sources are
// tried in the order the user's download-source setting allows, falling
// back to the next one on failure. A note per group records which source
// the staged files came from: a partial file is resumed from another
// repository only when its digest is pinned (the same bytes everywhere, and
// checked at the end); other partial files start again, so bytes of two
// repositories never meet in an unpinned file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/config.hpp"
#include "ardvex/models/expected_blob.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/records.hpp"
#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

// Exactly "huggingface" or "modelscope" with a repository that is not blank.
bool is_usable_source(const DownloadSource& source);
// Empty chain: the usable sources in catalog order; else per provider of
// the chain, in chain order, its usable sources in catalog order.
std::vector<DownloadSource> select_group_sources(std::span<const DownloadSource> sources,
                                                 const DownloadSourceChain& chain);
std::string no_usable_source_message(std::string_view id, std::size_t index,
                                     std::span<const DownloadSource> sources,
                                     const DownloadSourceChain& chain, std::string_view download_source_text);

// One source's failure in a group's log: a warning, or an info line when its
// hub was not reached, since the group's error then says so once.
void log_source_failure(const DownloadError& error, std::string_view message);

// The group's error when no source's hub could be reached: what happened,
// that `download` resumes when it does (`resumable`: one source, or every
// file's digest pinned), and one line per source (`source_lines`); nothing
// when some source answered.
inline constexpr std::string_view kHubUnreachableText =
    "连不上模型下载站（试了 {} 个下载源，都无法连接）。请检查网络或代理后重新运行 `ardvex download {}`{}。\n{}";
inline constexpr std::string_view kResumeKeptText = "，已下载的部分会接着续传";
std::optional<std::string> unreachable_sources_text(std::string_view id,
                                                    std::span<const DownloadError> errors,
                                                    std::span<const std::string> source_lines,
                                                    bool resumable);

std::filesystem::path group_source_note_path(const std::filesystem::path& root, std::string_view id,
                                             std::size_t index);
// Errors are ignored.
void remove_group_source_notes(const std::filesystem::path& root, std::string_view id, std::size_t count);

// The revision to fetch a source at, keyed by "<provider>\t<repo>"; absent: the hub's head.
using SourceRevisions = std::map<std::string, std::string>;
std::string source_note_text(const DownloadSource& source);

StoreResult<void> download_parts_group(const std::filesystem::path& root, std::string_view id,
                                       std::size_t index, std::span<const DownloadSource> sources,
                                       std::span<const ExpectedBlob> missing,
                                       const std::filesystem::path& staging, const TransferReporter& reporter,
                                       const SourceRevisions& revisions = {});

StoreResult<void> assemble_staging_from_store(const std::filesystem::path& root, std::string_view id,
                                              const std::filesystem::path& staging,
                                              std::span<const ExpectedBlob> expected_blobs);

}  // namespace ardvex::models
