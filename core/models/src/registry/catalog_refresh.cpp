#include "ardvex/models/catalog_refresh.hpp"

#include <fmt/format.h>

#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/models/catalog_cache.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kTarget = "ardvex::catalog";

CatalogRefreshResult skipped(CatalogRefreshOutcome outcome, std::string message) {
  log::debug(kTarget, fmt::format("精选清单刷新跳过：{}", message));
  return {outcome, 0, std::move(message)};
}

}  // namespace

CatalogRefreshResult refresh_catalog_from(std::string_view base_url) {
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
  if (!stored) return skipped(CatalogRefreshOutcome::Rejected, stored.error());
  log::debug(kTarget, fmt::format("精选清单已更新（{} 条）", *stored));
  return {CatalogRefreshOutcome::Refreshed, *stored, {}};
}

CatalogRefreshResult refresh_catalog_once() {
  auto base = resolve_cloud_base_url();
  if (!base) return {CatalogRefreshOutcome::NoAddress, 0, base.error().context};
  return refresh_catalog_from(*base);
}

void refresh_curated_catalog() {
  (void)refresh_catalog_once();
}

}  // namespace ardvex::models
