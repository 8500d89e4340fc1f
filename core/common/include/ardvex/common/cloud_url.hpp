// The base address of the maker's cloud service: `ARDVEX_CLOUD_URL` when set
// (taken as it is, an empty value included), else the profile's `cloud_url`,
// whose default is the build's https address; trailing "/" removed. Only https is spoken, except plain http to this machine's own
// loopback names, so an account token or a catalog never crosses the
// network in the clear.
#pragma once

#include <string>
#include <string_view>

#include "ardvex/common/result.hpp"

namespace ardvex {

inline constexpr std::string_view kCloudUrlEnv = "ARDVEX_CLOUD_URL";
inline constexpr std::string_view kCloudUrlRefused = "云端地址必须是 https（仅 localhost 允许 http）：";

enum class CloudUrlErrc { Config, NotHttps };

// True for "https://…", or "http://" whose host is exactly localhost,
// 127.0.0.1 or [::1].
bool is_acceptable_cloud_url(std::string_view url);

// Trims trailing '/' and checks the scheme and host.
Result<std::string, CloudUrlErrc> check_cloud_base_url(std::string_view url);
Result<std::string, CloudUrlErrc> resolve_cloud_base_url();

}  // namespace ardvex
