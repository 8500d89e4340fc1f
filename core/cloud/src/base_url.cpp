#include "ardvex/cloud/base_url.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/common/web_address.hpp"

namespace ardvex::cloud {

CloudResult<std::string> check_cloud_base_url(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (address.starts_with("https://") || is_loopback_http_url(address)) return std::string(address);
  return cloud_fail(CloudErrc::Address, std::string(kBaseAddressRefused) + std::string(address));
}

CloudResult<std::string> resolve_cloud_base_url() {
  // A set variable wins even when empty; one that is not text counts as unset.
  if (auto value = platform::env_value(kCloudUrlEnv); value && is_valid_utf8(*value)) {
    return check_cloud_base_url(*value);
  }
  auto config = load_config();
  if (!config) return cloud_fail(CloudErrc::Config, config.error().context);
  return check_cloud_base_url(config->cloud_url);
}

}  // namespace ardvex::cloud
