// Refresh of the cached remote catalog from the cloud service's `/catalog`
// feed. One attempt fetches the feed with bounded connect and total times,
// refuses a body over 1 MiB unread, and hands the rest to the cache writer,
// which checks it before `catalog.json` is replaced. A feed the writer (or
// the size limit) rejects starts a back-off recorded in
// `catalog-backoff.json` beside the cache: later attempts, in this process
// or another, skip the fetch until it has passed, and each further
// rejection doubles it up to two hours. A cache that was accepted clears it.
// Nothing here ever fails its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ardvex/records/codec.hpp"

namespace ardvex::models {

inline constexpr std::size_t kCatalogFeedMaxBytes = 1'048'576;
inline constexpr std::chrono::seconds kCatalogRetryDelay{300};
inline constexpr std::chrono::seconds kCatalogBackoffCap{7200};
inline constexpr std::chrono::seconds kCatalogFeedConnectTimeout{10};
inline constexpr std::chrono::seconds kCatalogFeedTotalTimeout{60};

struct CatalogBackoff {
  std::uint64_t rejectedAtMs = 0;
  std::uint32_t streak = 0;  // rejected feeds in a row
  bool operator==(const CatalogBackoff&) const = default;
};

// 300 s for the first rejection, doubling, at most two hours.
std::chrono::seconds catalog_backoff_delay(std::uint32_t streak);
std::filesystem::path catalog_backoff_path();
std::optional<CatalogBackoff> read_catalog_backoff();

enum class CatalogRefreshOutcome { Refreshed, NoAddress, Failed, Rejected, BackingOff };

struct CatalogRefreshResult {
  CatalogRefreshOutcome outcome = CatalogRefreshOutcome::Failed;
  std::size_t entries = 0;  // Refreshed
  std::string message;      // Failed, Rejected, BackingOff: the skip reason
};

// One attempt against a given base address (no trailing "/" needed), at
// the given time in Unix milliseconds; logs as `refresh_curated_catalog` does.
CatalogRefreshResult refresh_catalog_from(std::string_view base_url, std::uint64_t now_ms);
// The cloud address from the environment or the profile, then one attempt.
CatalogRefreshResult refresh_catalog_once();
void refresh_curated_catalog();

}  // namespace ardvex::models

namespace ardvex::records {
template <>
struct RecordTraits<models::CatalogBackoff> {
  using R = models::CatalogBackoff;
  static constexpr std::string_view expecting = "struct CatalogBackoff";
  static constexpr auto members =
      std::tuple{member("rejectedAtMs", &R::rejectedAtMs), member("streak", &R::streak)};
};
}  // namespace ardvex::records
