#include "ardvex/common/cloud_url.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/common/web_address.hpp"

namespace ardvex {

bool is_acceptable_cloud_url(std::string_view url) {
  return (url.starts_with("https://") && url.size() > 8) || is_loopback_http_url(url);
}

Result<std::string, CloudUrlErrc> check_cloud_base_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (!is_acceptable_cloud_url(url)) {
    return fail(CloudUrlErrc::NotHttps, std::string(kCloudUrlRefused) + std::string(url));
  }
  return std::string(url);
}

Result<std::string, CloudUrlErrc> resolve_cloud_base_url() {
  // A set variable wins even when empty; one that is not text counts as unset.
  if (auto value = platform::env_value(kCloudUrlEnv.data()); value && is_valid_utf8(*value)) {
    return check_cloud_base_url(*value);
  }
  auto config = load_config();
  if (!config) return fail(CloudUrlErrc::Config, config.error().context);
  return check_cloud_base_url(config->cloud_url);
}

}  // namespace ardvex
