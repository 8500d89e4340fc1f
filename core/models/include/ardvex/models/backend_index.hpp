// The GPU backend index of the download server: which CUDA majors are on
// offer for this platform and the driver-side CUDA version each needs. The
// index is fetched at most every six hours and cached in <data root>/cache;
// after a failed fetch an empty marker there holds further fetches off for an
// hour, during which the (possibly stale) cache is used. Nothing is kept in
// memory between calls, and every failure ends in "no index".
// The download server's base address is a setting; it is spoken to over
// https only, except that an explicit loopback allowance lets tests point it
// at a plain-HTTP server on 127.0.0.1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::models {

inline constexpr const char* kBackendsCdnEnv = "ARDVEX_BACKENDS_CDN";
inline constexpr const char* kBackendsNoIndexEnv = "ARDVEX_BACKENDS_NO_INDEX";
// "1", "true" or "yes": addresses on http://127.0.0.1 are accepted in place
// of https. Only the loopback address qualifies, so this cannot downgrade a
// real download server.
inline constexpr const char* kBackendsAllowLoopbackHttpEnv = "ARDVEX_BACKENDS_ALLOW_LOOPBACK_HTTP";

inline constexpr std::string_view kBackendIndexFileName = "backend-index.json";
inline constexpr std::string_view kBackendIndexFailFileName = "backend-index.fail";
inline constexpr std::int64_t kBackendIndexFreshSeconds = 21'600;
inline constexpr std::int64_t kBackendIndexBackoffSeconds = 3'600;
inline constexpr std::size_t kBackendIndexBodyLimit = 262'144;

struct CudaIndexEntry {
  std::uint32_t major = 0;
  std::uint32_t floor_major = 0;
  std::uint32_t floor_minor = 0;
  bool operator==(const CudaIndexEntry&) const = default;
};

// The CUDA entries for this platform, or nothing (disabled, unreachable
// without a cache, or an index that breaks any rule).
std::optional<std::vector<CudaIndexEntry>> load_backend_index();
// The same as a list; empty when there is no usable index.
std::vector<CudaIndexEntry> backend_index_cuda_table();

// The index text's CUDA entries for `platform_key`, or nothing.
std::optional<std::vector<CudaIndexEntry>> parse_backend_index(std::string_view text,
                                                               std::string_view platform_key);

// ARDVEX_BACKENDS_CDN trimmed and without trailing '/', else the build default.
std::string backends_base_url();
// "<os>-<arch>", such as "linux-x86_64".
std::string backend_platform_key();
// True when the address may be spoken to: https, or http on 127.0.0.1 while
// the loopback allowance is switched on.
bool backend_url_allowed(std::string_view url);
// "http://127.0.0.1" followed by nothing, a port or a path.
bool is_loopback_http_url(std::string_view url);
bool backends_loopback_http_allowed();

// Modified less than `seconds` whole seconds ago; false when unreadable or in the future.
bool file_is_fresh(const std::filesystem::path& path, std::int64_t seconds);

std::filesystem::path backend_index_cache_dir();

}  // namespace ardvex::models
