// The two hubs' listing records and request forms.
#include <fmt/format.h>

#include <optional>

#include "ardvex/common/platform.hpp"
#include "ardvex/models/http_repo.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::models {
namespace {

struct HfLfs {
  std::string oid;  // the content's sha256
  std::uint64_t size = 0;
};

struct HfEntry {
  std::string type;
  std::string path;
  std::uint64_t size = 0;
  std::string oid;
  std::optional<HfLfs> lfs;
};

struct HfRevisionInfo {
  std::string sha;
};

struct MsFile {
  std::string path;
  std::string type;
  std::uint64_t size = 0;
  std::string revision;
  std::string sha256;
};

struct FilesData {
  std::vector<MsFile> files;
};

struct FilesResp {
  FilesData data;
};

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string trim_trailing_slash(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace
}  // namespace ardvex::models

namespace ardvex::records {

template <>
struct RecordTraits<models::HfLfs> {
  using R = models::HfLfs;
  static constexpr std::string_view expecting = "struct HfLfs";
  static constexpr auto members = std::tuple{member("oid", &R::oid), member("size", &R::size, kDefaulted)};
};

template <>
struct RecordTraits<models::HfEntry> {
  using R = models::HfEntry;
  static constexpr std::string_view expecting = "struct HfEntry";
  static constexpr auto members =
      std::tuple{member("type", &R::type), member("path", &R::path), member("size", &R::size, kDefaulted),
                 member("oid", &R::oid, kDefaulted), member("lfs", &R::lfs, kDefaulted)};
};

template <>
struct RecordTraits<models::HfRevisionInfo> {
  using R = models::HfRevisionInfo;
  static constexpr std::string_view expecting = "struct HfRevisionInfo";
  static constexpr auto members = std::tuple{member("sha", &R::sha)};
};

template <>
struct RecordTraits<models::MsFile> {
  using R = models::MsFile;
  static constexpr std::string_view expecting = "struct MsFile";
  static constexpr auto members =
      std::tuple{member("Path", &R::path), member("Type", &R::type), member("Size", &R::size),
                 member("Revision", &R::revision, kDefaulted), member("Sha256", &R::sha256, kDefaulted)};
};

template <>
struct RecordTraits<models::FilesData> {
  using R = models::FilesData;
  static constexpr std::string_view expecting = "struct FilesData";
  static constexpr auto members = std::tuple{member("Files", &R::files)};
};

template <>
struct RecordTraits<models::FilesResp> {
  using R = models::FilesResp;
  static constexpr std::string_view expecting = "struct FilesResp";
  static constexpr auto members = std::tuple{member("Data", &R::data)};
};

}  // namespace ardvex::records

namespace ardvex::models {

DownloadError with_context(std::string_view context, DownloadError cause) {
  return {cause.kind, fmt::format("{}: {}", context, cause.context)};
}

HubEndpoints hub_endpoints_from_env() {
  auto pick = [](const char* env, const char* fallback) {
    return trim_trailing_slash(platform::env_nonempty(env).value_or(fallback));
  };
  return {pick(kHfEndpointEnv, ARDVEX_DEFAULT_HF_ENDPOINT), pick(kHfMirrorEnv, ARDVEX_DEFAULT_HF_MIRROR),
          pick(kModelScopeApiEnv, ARDVEX_DEFAULT_MODELSCOPE_API)};
}

http::Request hf_listing_request(std::string_view endpoint, std::string_view repo_id,
                                 std::string_view revision) {
  http::Request request;
  request.url =
      fmt::format("{}/api/models/{}/tree/{}", endpoint, repo_id, revision.empty() ? "main" : revision);
  request.query = {{"recursive", "true"}};
  return request;
}

http::Request hf_file_request_at_revision(std::string_view endpoint, std::string_view repo_id,
                                          std::string_view path, std::string_view revision) {
  http::Request request;
  request.url =
      fmt::format("{}/{}/resolve/{}/{}", endpoint, repo_id, revision.empty() ? "main" : revision, path);
  return request;
}

DownloadResult<std::vector<RemoteFile>> parse_hf_listing(std::string_view repo_id, std::string_view body) {
  auto entries = records::parse_record_text<std::vector<HfEntry>>(body);
  if (!entries) {
    return fail(DownloadErrc::Remote,
                fmt::format("HuggingFace 文件列表解析失败（{}）: {}", repo_id, entries.error().context));
  }
  std::vector<RemoteFile> files;
  for (auto& entry : *entries) {
    if (entry.type != "file") continue;
    if (trim_ascii_space(entry.oid).empty()) {
      return fail(DownloadErrc::NotEndpointRelated,
                  fmt::format("HF 文件 {} 缺 oid（无法钉续传版本，拒绝下载）", entry.path));
    }
    std::string sha256 = entry.lfs ? std::move(entry.lfs->oid) : std::string();
    files.push_back({std::move(entry.path), std::move(entry.oid), entry.size, std::move(sha256)});
  }
  return files;
}

DownloadResult<std::vector<RemoteFile>> parse_ms_listing(std::string_view repo_id, std::string_view body) {
  auto reply = records::parse_record_text<FilesResp>(body);
  if (!reply) {
    return fail(DownloadErrc::Remote,
                fmt::format("ModelScope 文件列表解析失败（{}）: {}", repo_id, reply.error().context));
  }
  std::vector<RemoteFile> files;
  for (auto& entry : reply->data.files) {
    if (entry.type != "blob") continue;
    files.push_back({std::move(entry.path), std::move(entry.revision), entry.size, std::move(entry.sha256)});
  }
  return files;
}

DownloadResult<std::vector<RemoteFile>> HfRepo::list_files(http::Session& session,
                                                           std::string_view repo_id) const {
  auto body = session.get_text(hf_listing_request(endpoint_, repo_id, revision_));
  if (!body) {
    return fail(remote_errc_of(body.error()),
                fmt::format("HuggingFace 列文件失败（{}）: {}", repo_id, body.error().context));
  }
  return parse_hf_listing(repo_id, *body);
}

http::Request HfRepo::file_request(std::string_view repo_id, std::string_view path, std::string_view) const {
  return hf_file_request_at_revision(endpoint_, repo_id, path, revision_);
}

DownloadResult<std::string> hf_head_commit(http::Session& session, std::string_view endpoint,
                                           std::string_view repo_id) {
  http::Request request;
  request.url = fmt::format("{}/api/models/{}/revision/main", endpoint, repo_id);
  auto body = session.get_text(request);
  if (!body) {
    return fail(remote_errc_of(body.error()),
                fmt::format("HuggingFace 查 {} 当前版本失败: {}", repo_id, body.error().context));
  }
  auto info = records::parse_record_text<HfRevisionInfo>(*body);
  if (!info || trim_ascii_space(info->sha).empty()) {
    return fail(DownloadErrc::Remote, fmt::format("HuggingFace 未给出 {} 的当前 commit", repo_id));
  }
  return std::string(trim_ascii_space(info->sha));
}

DownloadResult<std::vector<RemoteFile>> MsRepo::list_files(http::Session& session,
                                                           std::string_view repo_id) const {
  http::Request request;
  request.url = fmt::format("{}/{}/repo/files", api_base_, repo_id);
  request.query = {{"Revision", "master"}, {"Recursive", "true"}};
  auto body = session.get_text(request);
  if (!body) {
    return fail(remote_errc_of(body.error()),
                fmt::format("ModelScope 列文件失败（{}）: {}", repo_id, body.error().context));
  }
  return parse_ms_listing(repo_id, *body);
}

http::Request MsRepo::file_request(std::string_view repo_id, std::string_view path,
                                   std::string_view oid) const {
  http::Request request;
  request.url = fmt::format("{}/{}/repo", api_base_, repo_id);
  request.query = {{"Revision", oid.empty() ? std::string("master") : std::string(oid)},
                   {"FilePath", std::string(path)}};
  return request;
}

}  // namespace ardvex::models
