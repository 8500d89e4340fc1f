// Remote probe of GGUF models: a web link becomes one GGUF file in a
// HuggingFace or ModelScope repository, or a direct address, and only the
// first bytes of that file are fetched with a range request. Only https
// links are taken; a host other than the hubs needs the caller's explicit
// permission, may not be an internal address, and is reached through the
// address guard without following redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ardvex/common/address_guard.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/result.hpp"
#include "ardvex/models/http_repo.hpp"

namespace ardvex::models {

enum class ProbeSource : std::uint8_t { ModelScope = 0, HuggingFace = 1, Direct = 2 };

// "ModelScope", "HuggingFace" or "直链".
std::string_view probe_source_label(ProbeSource source);

struct ProbeTarget {
  std::optional<std::uint64_t> listed_size;  // only when picked from a listing
  std::string repo;                          // "org/repo"; empty for a direct link
  std::string path;                          // inside the repository; empty for a direct link
  std::string file_name;
  std::optional<std::string> revision;  // only when the link named one
  std::optional<std::string> url;       // the trimmed link, query kept (direct links)
  std::string_view label;
  ProbeSource source = ProbeSource::Direct;
};

struct RemoteHead {
  std::optional<std::uint64_t> total_size;  // from Content-Range
  std::string bytes;                        // from offset 0, at most the count asked for
};

// Lower-case host names (no port) whose links count as hub links; the
// first of each list is the one that help texts name.
struct ProbeHosts {
  std::vector<std::string> modelscope;
  std::vector<std::string> huggingface;
};
ProbeHosts default_probe_hosts();

struct ProbeSettings {
  HubEndpoints endpoints = hub_endpoints_from_env();
  ProbeHosts hosts = default_probe_hosts();
  // Direct links only; hub requests go to the configured endpoints.
  std::shared_ptr<const net::AddressGuard> guard = net::default_address_guard();
  std::chrono::milliseconds endpoint_probe_limit{3000};
};

// What the probe command asks for first, and when the metadata needs more.
inline constexpr std::uint64_t kProbeHeadBytes = 2ull << 20;
inline constexpr std::uint64_t kProbeHeadBytesLarge = 32ull << 20;

enum class ProbeErrc {
  BadLink,    // not a link this probe takes
  Refused,    // the link's host is not allowed
  Listing,    // the repository listing failed
  Selection,  // no single GGUF file to probe
  Fetch,      // the ranged request failed
  NoRange,    // the server did not answer with a range
  Read,       // the body broke off
};
using ProbeError = Error<ProbeErrc>;
template <class T>
using ProbeResult = Result<T, ProbeErrc>;

// True when the trimmed text starts with "http://" or "https://" (exact case).
bool looks_like_http_link(std::string_view text);

// The link as one target; hub links without a file list the repository.
ProbeResult<ProbeTarget> parse_probe_link(std::string_view link, bool allow_any_host,
                                          const ProbeSettings& settings = {});

// (revision, file path) when the link pieces after the repository name a
// file: a marker, an optional "view", the revision, then the path.
std::optional<std::pair<std::string, std::string>> split_revision_and_path(
    std::span<const std::string_view> pieces, std::string_view marker, std::string_view other_marker);

// A named file must be a GGUF; without one the repository's listing picks it.
ProbeResult<ProbeTarget> resolve_probe_target(ProbeSource source, std::string repo,
                                              std::optional<std::pair<std::string, std::string>> file,
                                              const ProbeSettings& settings);

// The one GGUF a repository probe looks at: projectors set aside when
// another GGUF remains, the first part of a split model, else the only one.
ProbeResult<RemoteFile> pick_probe_file(std::string_view repo, const std::vector<RemoteFile>& files);

// The download agent's time-outs, no redirects, and the address guard.
http::AgentSettings guarded_agent(
    std::shared_ptr<const net::AddressGuard> guard = net::default_address_guard());

// The GET of the target's file: `endpoint` is the HuggingFace endpoint or
// the ModelScope API base (unused for a direct link).
http::Request build_remote_file_request(const ProbeTarget& target, std::optional<std::string_view> revision,
                                        std::string_view endpoint);

// The first `n` bytes of the target's file by one ranged GET (two for
// HuggingFace when the preferred endpoint fails).
ProbeResult<RemoteHead> fetch_remote_head(const ProbeTarget& target, std::uint64_t n,
                                          const ProbeSettings& settings = {});

}  // namespace ardvex::models
