// Remote file sources of model downloads: the HuggingFace and ModelScope
// hubs. Each lists a repository's files with their sizes and version pins
// and builds the GET request for one file's bytes. Hub addresses are
// settings (build defaults, overridden from the environment), never built
// into requests by name, so tests and mirrors can point them elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/http_client.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex::models {

// Remote: a failure another endpoint might not have (network, HTTP, listing).
// NotEndpointRelated: one that switching endpoints cannot cure (local disk,
// unsafe paths, ambiguous selection, a listing entry without identity).
// Unreachable: a Remote failure without any connection to the endpoint.
enum class DownloadErrc { Remote, NotEndpointRelated, Unreachable };
using DownloadError = Error<DownloadErrc>;
template <class T>
using DownloadResult = Result<T, DownloadErrc>;

inline constexpr std::string_view kNotEndpointRelatedText = "与下载端点无关的失败";

inline bool is_not_endpoint_related(const DownloadError& error) {
  return error.kind == DownloadErrc::NotEndpointRelated;
}

// The kind of a download failure caused by this HTTP failure.
inline DownloadErrc remote_errc_of(const http::HttpError& error) {
  return error.kind == http::HttpErrc::Unreachable ? DownloadErrc::Unreachable : DownloadErrc::Remote;
}
// "<context>: <cause>", keeping the cause's kind.
DownloadError with_context(std::string_view context, DownloadError cause);

struct RemoteFile {
  std::string path;  // inside the repository, '/'-separated
  std::string oid;   // version identity; pins resumption
  std::uint64_t size = 0;
  std::string sha256;  // the hub's content digest (LFS), empty when it gives none
};

// Base addresses of the hubs, without a trailing '/'.
struct HubEndpoints {
  std::string huggingface;
  std::string hf_mirror;
  std::string modelscope_api;  // ends in "/api/v1/models"
};

inline constexpr const char* kHfEndpointEnv = "ARDVEX_HF_ENDPOINT";
inline constexpr const char* kHfMirrorEnv = "ARDVEX_HF_MIRROR";
inline constexpr const char* kModelScopeApiEnv = "ARDVEX_MODELSCOPE_API";

// The build's defaults, each replaced by its environment variable when set.
HubEndpoints hub_endpoints_from_env();

class RemoteRepo {
 public:
  virtual ~RemoteRepo() = default;
  virtual DownloadResult<std::vector<RemoteFile>> list_files(http::Session& session,
                                                             std::string_view repo_id) const = 0;
  virtual http::Request file_request(std::string_view repo_id, std::string_view path,
                                     std::string_view oid) const = 0;
  // Names the source in messages (the endpoint it talks to).
  virtual std::string name() const = 0;
};

class HfRepo final : public RemoteRepo {
 public:
  explicit HfRepo(std::string endpoint, std::string revision = "main")
      : endpoint_(std::move(endpoint)), revision_(std::move(revision)) {}
  DownloadResult<std::vector<RemoteFile>> list_files(http::Session& session,
                                                     std::string_view repo_id) const override;
  // At the repository's revision ("main" unless pinned to a commit); the
  // oid only guards the resume record.
  http::Request file_request(std::string_view repo_id, std::string_view path,
                             std::string_view oid) const override;
  std::string name() const override { return endpoint_; }

 private:
  std::string endpoint_;
  std::string revision_;
};

class MsRepo final : public RemoteRepo {
 public:
  explicit MsRepo(std::string api_base) : api_base_(std::move(api_base)) {}
  DownloadResult<std::vector<RemoteFile>> list_files(http::Session& session,
                                                     std::string_view repo_id) const override;
  // At the file's own revision ("master" when it has none).
  http::Request file_request(std::string_view repo_id, std::string_view path,
                             std::string_view oid) const override;
  std::string name() const override { return api_base_; }

 private:
  std::string api_base_;
};

// The HuggingFace tree listing of a repository at a revision, recursive.
http::Request hf_listing_request(std::string_view endpoint, std::string_view repo_id,
                                 std::string_view revision = "main");
// The commit id "main" points at now.
DownloadResult<std::string> hf_head_commit(http::Session& session, std::string_view endpoint,
                                           std::string_view repo_id);
// A file at a given revision ("main" when empty).
http::Request hf_file_request_at_revision(std::string_view endpoint, std::string_view repo_id,
                                          std::string_view path, std::string_view revision);

// Listing bodies to files, with the hubs' error texts (exposed for tests).
DownloadResult<std::vector<RemoteFile>> parse_hf_listing(std::string_view repo_id, std::string_view body);
DownloadResult<std::vector<RemoteFile>> parse_ms_listing(std::string_view repo_id, std::string_view body);

}  // namespace ardvex::models
