#include "ardvex/models/catalog_refresh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/records/record_io.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "ardvex::catalog";
constexpr std::string_view kBackoffFile = "catalog-backoff.json";

std::uint64_t now_unix_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

void note_rejection(std::uint64_t now_ms) {
  CatalogBackoff next{now_ms, 1};
  if (auto last = read_catalog_backoff())
    next.streak = last->streak == UINT32_MAX ? last->streak : last->streak + 1;
  if (auto written = write_file_atomically(catalog_backoff_path(), records::write_record_pretty(next) + "\n");
      !written)
    log::warn(kTarget, fmt::format("记录精选清单退避失败: {}", written.error().context));
}

void clear_rejection() {
  std::error_code ec;
  fs::remove(catalog_backoff_path(), ec);
}

CatalogRefreshResult skipped(CatalogRefreshOutcome outcome, std::string message) {
  log::debug(kTarget, fmt::format("精选清单刷新跳过：{}", message));
  return {outcome, 0, std::move(message)};
}

}  // namespace

std::chrono::seconds catalog_backoff_delay(std::uint32_t streak) {
  std::chrono::seconds delay = kCatalogRetryDelay;
  for (std::uint32_t i = 1; i < streak && delay < kCatalogBackoffCap; ++i) delay *= 2;
  return std::min(delay, kCatalogBackoffCap);
}

fs::path catalog_backoff_path() {
  return resolve_data_root() / kBackoffFile;
}

std::optional<CatalogBackoff> read_catalog_backoff() {
  std::ifstream in(catalog_backoff_path(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = records::parse_record_text<CatalogBackoff>(text);
  if (!parsed || parsed->streak == 0) return std::nullopt;
  return *parsed;
}

CatalogRefreshResult refresh_catalog_from(std::string_view base_url, std::uint64_t now_ms) {
  if (auto backoff = read_catalog_backoff()) {
    const std::uint64_t wait_ms =
        static_cast<std::uint64_t>(catalog_backoff_delay(backoff->streak).count()) * 1000;
    // A stamp in the future (a clock set back) does not hold refreshes off forever.
    if (backoff->rejectedAtMs <= now_ms && now_ms - backoff->rejectedAtMs < wait_ms)
      return skipped(CatalogRefreshOutcome::BackingOff,
                     fmt::format("上次拉取的精选清单被拒绝，{} 秒内不再拉取",
                                 (wait_ms - (now_ms - backoff->rejectedAtMs) + 999) / 1000));
  }

  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/catalog";

  http::AgentSettings settings;
  settings.connect_timeout = kCatalogFeedConnectTimeout;
  settings.total_timeout = kCatalogFeedTotalTimeout;
  http::Session session(settings);
  std::string body;
  bool too_large = false;
  http::ReplyHandlers handlers;
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (body.size() + chunk.size() > kCatalogFeedMaxBytes) {
      too_large = true;
      return std::string("too large");
    }
    body.append(chunk);
    return std::nullopt;
  };
  auto head = session.get(http::Request{url, {}, {}}, handlers);
  if (too_large) {
    note_rejection(now_ms);
    return skipped(CatalogRefreshOutcome::Rejected,
                   fmt::format("精选清单响应过大（> {} 字节），拒绝", kCatalogFeedMaxBytes));
  }
  if (!head) {
    const bool reading = head.error().kind == http::HttpErrc::Transport && !body.empty();
    return skipped(CatalogRefreshOutcome::Failed,
                   fmt::format(fmt::runtime(reading ? "读取精选清单失败: {}" : "拉取精选清单失败: {}"),
                               head.error().context));
  }

  auto stored = write_cached_catalog(body);
  if (!stored) {
    note_rejection(now_ms);
    return skipped(CatalogRefreshOutcome::Rejected, stored.error());
  }
  // A stored feed that is still older than the compiled-in catalog is not used.
  if (cached_catalog_rejected())
    note_rejection(now_ms);
  else
    clear_rejection();
  log::debug(kTarget, fmt::format("精选清单已更新（{} 条）", *stored));
  return {CatalogRefreshOutcome::Refreshed, *stored, {}};
}

CatalogRefreshResult refresh_catalog_once() {
  auto base = resolve_cloud_base_url();
  if (!base) return {CatalogRefreshOutcome::NoAddress, 0, base.error().context};
  return refresh_catalog_from(*base, now_unix_ms());
}

void refresh_curated_catalog() {
  (void)refresh_catalog_once();
}

}  // namespace ardvex::models
