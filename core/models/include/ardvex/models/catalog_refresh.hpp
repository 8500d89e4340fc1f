// Refresh of the cached remote catalog from the cloud service's `/catalog`
// feed. One attempt fetches the feed with bounded connect and total times,
// refuses a body over 1 MiB unread, and hands the rest to the cache writer,
// which checks it before `catalog.json` is replaced. Every attempt asks the
// feed: a refresh asked for by name must never be held off by an earlier
// rejection, and the serve-start thread paces itself. Nothing here ever
// fails its caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ardvex::models {

inline constexpr std::size_t kCatalogFeedMaxBytes = 1'048'576;
inline constexpr std::chrono::seconds kCatalogRetryDelay{300};
inline constexpr std::chrono::seconds kCatalogFeedConnectTimeout{10};
inline constexpr std::chrono::seconds kCatalogFeedTotalTimeout{60};

enum class CatalogRefreshOutcome { Refreshed, NoAddress, Failed, Rejected };

struct CatalogRefreshResult {
  CatalogRefreshOutcome outcome = CatalogRefreshOutcome::Failed;
  std::size_t entries = 0;  // Refreshed
  std::string message;      // Failed, Rejected: the skip reason
};

// One attempt against a given base address (no trailing "/" needed); logs
// as `refresh_curated_catalog` does.
CatalogRefreshResult refresh_catalog_from(std::string_view base_url);
// The cloud address from the environment or the profile, then one attempt.
CatalogRefreshResult refresh_catalog_once();
void refresh_curated_catalog();

}  // namespace ardvex::models
