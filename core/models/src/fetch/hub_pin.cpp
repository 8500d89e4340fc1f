#include "ardvex/models/hub_pin.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/models/http_repo.hpp"
#include "ardvex/models/hub_download.hpp"
#include "ardvex/models/parts_group.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";

struct Listing {
  std::vector<RemoteFile> files;
  std::string revision;
};

DownloadResult<Listing> list_huggingface(const HubEndpoints& endpoints, const std::string& repo) {
  http::Session session = http::Agent(download_agent_settings()).session();
  std::vector<std::string> errors;
  // Unreachable only when neither endpoint answered at all.
  DownloadErrc kind = DownloadErrc::Unreachable;
  const auto failed = [&](const DownloadError& error) {
    errors.push_back(error.context);
    if (error.kind != DownloadErrc::Unreachable) kind = DownloadErrc::Remote;
  };
  // A failure no endpoint can cure (a file listed without its oid) is not
  // asked of the mirror again.
  for (const std::string& endpoint : {endpoints.huggingface, endpoints.hf_mirror}) {
    auto commit = hf_head_commit(session, endpoint, repo);
    if (!commit) {
      if (is_not_endpoint_related(commit.error())) return std::unexpected(std::move(commit.error()));
      failed(commit.error());
      continue;
    }
    auto files = HfRepo(endpoint, *commit).list_files(session, repo);
    if (!files) {
      if (is_not_endpoint_related(files.error())) return std::unexpected(std::move(files.error()));
      failed(files.error());
      continue;
    }
    return Listing{std::move(*files), std::move(*commit)};
  }
  return fail(kind, fmt::format("{}", fmt::join(errors, "；")));
}

DownloadResult<Listing> list_modelscope(const HubEndpoints& endpoints, const std::string& repo) {
  http::Session session = http::Agent(download_agent_settings()).session();
  auto files = MsRepo(endpoints.modelscope_api).list_files(session, repo);
  if (!files) return std::unexpected(std::move(files.error()));
  return Listing{std::move(*files), {}};
}

// Exact repository path first, else the one file with that base name.
const RemoteFile* find_listed(const std::vector<RemoteFile>& files, const ExpectedBlob& blob) {
  for (const auto& f : files) {
    if (f.path == blob.path) return &f;
  }
  const RemoteFile* found = nullptr;
  for (const auto& f : files) {
    if (expected_blob_file_name(f.path) != expected_blob_file_name(blob)) continue;
    if (found) return nullptr;
    found = &f;
  }
  return found;
}

StoreResult<PinnedGroup> pin_with(std::string_view id, std::size_t index, const DownloadSource& source,
                                  Listing listing, std::span<const ExpectedBlob> blobs) {
  PinnedGroup pinned{{blobs.begin(), blobs.end()}, source, std::move(listing.revision)};
  std::set<std::string> file_revisions;
  for (ExpectedBlob& blob : pinned.blobs) {
    if (!is_placeholder_digest(blob.sha256)) continue;
    const RemoteFile* listed = find_listed(listing.files, blob);
    if (!listed) {
      return fail(StoreErrc::Refused,
                  fmt::format("{} 部件组 {}：仓 {} 的文件列表里没有唯一的 {}（目录条目尚为占位值，"
                              "无从取得它的 sha256 与大小）",
                              id, index, source.repo, blob.path));
    }
    if (!is_sha256_hex_digest(ascii_lower(listed->sha256))) {
      return fail(StoreErrc::Refused, fmt::format("{} 部件组 {}：仓 {} 没有给出 {} 的 sha256（非 LFS 文件），"
                                                  "目录条目尚为占位值，无法校验，拒绝下载",
                                                  id, index, source.repo, blob.path));
    }
    blob.sha256 = ascii_lower(listed->sha256);
    blob.size = listed->size;
    if (!listed->oid.empty()) file_revisions.insert(listed->oid);
  }
  if (pinned.revision.empty()) pinned.revision = fmt::format("{}", fmt::join(file_revisions, "+"));
  return pinned;
}

}  // namespace

bool group_has_placeholder_digest(std::span<const ExpectedBlob> blobs) {
  return std::any_of(blobs.begin(), blobs.end(),
                     [](const ExpectedBlob& b) { return is_placeholder_digest(b.sha256); });
}

StoreResult<PinnedGroup> pin_group_to_hub(std::string_view id, std::size_t index,
                                          std::span<const DownloadSource> sources,
                                          std::span<const ExpectedBlob> blobs) {
  const HubEndpoints endpoints = hub_endpoints_from_env();
  std::vector<std::string> failures;
  std::vector<DownloadError> errors;
  for (const DownloadSource& source : sources) {
    const std::string repo = source.repo;
    auto listing = source.provider == "huggingface" ? list_huggingface(endpoints, repo)
                                                    : list_modelscope(endpoints, repo);
    if (!listing) {
      log_source_failure(listing.error(), fmt::format("{} 部件组 {} 源 {} 取文件列表失败：{}", id, index,
                                                      repo, listing.error().context));
      failures.push_back(fmt::format("源 {}：{}", repo, listing.error().context));
      errors.push_back(std::move(listing.error()));
      continue;
    }
    return pin_with(id, index, source, std::move(*listing), blobs);
  }
  // Once pinned, every file has its hub's digest: partial files resume from any source.
  if (auto unreachable = unreachable_sources_text(id, errors, failures, true))
    return fail(StoreErrc::Io, std::move(*unreachable));
  return fail(StoreErrc::Io,
              fmt::format("部件组 {} 的目录条目尚为占位值，须按仓库列表钉定版本，但所有下载源（{} 个）"
                          "都取不到文件列表：\n{}",
                          index, sources.size(), fmt::join(failures, "\n")));
}

}  // namespace ardvex::models
