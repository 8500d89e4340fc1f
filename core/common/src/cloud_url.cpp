#include "ardvex/common/cloud_url.hpp"

#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex {
namespace {

constexpr std::string_view kNotHttps = "云端地址必须是 https（仅 localhost 允许 http）：";

std::string_view http_host(std::string_view rest) {
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find_first_of(":/?#"));
}

}  // namespace

bool is_acceptable_cloud_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return false;
  const std::string_view rest = url.substr(kHttp.size());
  const std::string_view host = http_host(rest);
  if (host != "localhost" && host != "127.0.0.1" && host != "[::1]") return false;
  const std::string_view after = rest.substr(host.size());
  return after.empty() || after.front() == ':' || after.front() == '/';
}

Result<std::string, CloudUrlErrc> resolve_cloud_base_url() {
  std::string url;
  if (auto env = platform::env_nonempty(kCloudUrlEnv.data())) {
    url = *env;
  } else {
    auto config = load_config();
    if (!config) return fail(CloudUrlErrc::Config, config.error().context);
    url = config->cloud_url.empty() ? default_config().cloud_url : config->cloud_url;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!is_acceptable_cloud_url(url)) return fail(CloudUrlErrc::NotHttps, std::string(kNotHttps) + url);
  return url;
}

}  // namespace ardvex
