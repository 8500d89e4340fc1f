// Downloads of model repository files from the hubs into one flat folder.
// Files larger than one part are fetched as ranges on up to eight parallel
// connections; a record "<file>.parts" beside each unfinished file holds the
// file's version pin, one status byte per part and the bytes each part
// holds, so an interrupted transfer resumes with the missing bytes only, and
// only against the same remote version. Invariants: the record exists before the file reaches its
// full length and is removed only once every part is on disk, so a full-size
// file without a record is complete; bytes of two remote versions are never
// joined in one file; nothing is written outside the destination folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/common/http_client.hpp"
#include "ardvex/models/http_repo.hpp"

namespace ardvex::models {

// Where one repository download stands.
struct TransferProgress {
  std::uint64_t done = 0;   // bytes of the selected files on disk
  std::uint64_t total = 0;  // bytes of the selected files
  std::uint64_t kept = 0;   // of `done`, bytes an earlier run left behind
  // The bytes this run fetched (what a speed figure counts).
  std::uint64_t fetched() const { return done > kept ? done - kept : 0; }
};
using ProgressSink = std::function<void(const TransferProgress&)>;
// A line for the user while a transfer goes on (the endpoint fallback).
using NoticeSink = std::function<void(std::string_view)>;

// A caller's hooks into a hub download; each may be empty. Without a notice
// sink the notices go to standard error.
struct TransferReporter {
  ProgressSink progress;
  NoticeSink notice;
};

// The running byte counts of one repository download.
struct TransferCounters {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> kept{0};
};

inline constexpr std::uint64_t kPartSize = 32ull << 20;
inline constexpr unsigned kMaxPartWorkers = 8;

// Connect 20 s, 90 s without data, no overall limit, up to 5 redirects.
http::AgentSettings download_agent_settings();

// The unit of the retry waits: ARDVEX_DOWNLOAD_RETRY_UNIT_MS (a whole number
// of milliseconds, at least 1), else 1 s.
inline constexpr const char* kDownloadRetryUnitEnv = "ARDVEX_DOWNLOAD_RETRY_UNIT_MS";
std::chrono::milliseconds download_retry_unit();

// How a transfer paces and bounds itself. The defaults are the product's;
// tests shrink the sizes and waits.
struct TransferTuning {
  std::uint64_t part_size = kPartSize;  // also the largest file sent in one request
  unsigned max_workers = kMaxPartWorkers;
  // Retry waits are multiples of this: one after an attempt that made
  // progress, else 1, 2, 4, 8 (capped at 30) after consecutive failures.
  std::chrono::milliseconds retry_unit = download_retry_unit();
  std::chrono::milliseconds progress_interval{1000};
  std::chrono::milliseconds endpoint_probe_limit{3000};
  http::AgentSettings agent = download_agent_settings();
  // Sizes the caller already knows, by base name (from the catalog, the
  // pinned listing or the space booking): a listing that gives a selected
  // file another size is refused before any byte of the file is written.
  std::map<std::string, std::uint64_t, std::less<>> expected_sizes;
  // Content digests (lower-case SHA-256) the caller pinned, by base name:
  // the same bytes on every hub, so a partial file of one source resumes
  // from another.
  std::map<std::string, std::string, std::less<>> pinned_digests;
};

// One repository through one source into `dest`, files one after another.
// `includes` select files by base name ('*' matches any run of bytes); an
// empty list selects every file.
DownloadResult<void> download_repo_files(const RemoteRepo& repo, std::string_view repo_id,
                                         const std::vector<std::string>& includes,
                                         const std::filesystem::path& dest, const ProgressSink& progress,
                                         const TransferTuning& tuning = {});

// HuggingFace: the endpoint that answers first, then the other one when the
// first fails for a reason another endpoint could cure.
DownloadResult<void> hf_download(const HubEndpoints& endpoints, std::string_view repo_id,
                                 const std::vector<std::string>& includes, const std::filesystem::path& dest,
                                 const TransferReporter& reporter, const TransferTuning& tuning = {});
// The same with every listing and file request at one revision (a commit id).
DownloadResult<void> hf_download_at_revision(const HubEndpoints& endpoints, std::string_view repo_id,
                                             std::string_view revision,
                                             const std::vector<std::string>& includes,
                                             const std::filesystem::path& dest,
                                             const TransferReporter& reporter,
                                             const TransferTuning& tuning = {});
DownloadResult<void> ms_download(const HubEndpoints& endpoints, std::string_view repo_id,
                                 const std::vector<std::string>& includes, const std::filesystem::path& dest,
                                 const TransferReporter& reporter, const TransferTuning& tuning = {});

// (preferred, other): HuggingFace first only when it answers the listing
// first within the probe limit; the mirror otherwise.
std::pair<std::string, std::string> choose_hf_endpoints(const HubEndpoints& endpoints,
                                                        std::string_view repo_id,
                                                        std::chrono::milliseconds limit);

// One file to `local_path` with its resume record; `counters.done` gains the
// bytes on disk (and loses those of an abandoned single-request attempt),
// `counters.kept` the bytes an earlier run left.
DownloadResult<void> download_file_ranged(const RemoteRepo& repo, std::string_view repo_id,
                                          const RemoteFile& file, const std::filesystem::path& local_path,
                                          TransferCounters& counters, const TransferTuning& tuning = {});

// The relative path made of a remote path's plain components ('/' and '\'
// both separate, "." dropped); "..", roots, drive and share prefixes refused.
DownloadResult<std::vector<std::string>> safe_relative_path(std::string_view remote_path);

// Byte-wise, case-sensitive, whole-name match where '*' is the only wildcard.
bool include_pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace ardvex::models
