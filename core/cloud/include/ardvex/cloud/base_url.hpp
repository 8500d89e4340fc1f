// The cloud service's base address: `ARDVEX_CLOUD_URL` when set (taken as it
// is, an empty value included), else the active profile's `cloud_url`, whose
// default is the build's https address. Trailing '/' are removed, so a
// request URL is the base followed by a path that starts with '/'.
// Invariant: only https, or plain http on the local machine, is accepted,
// so sign-in tokens and API keys never travel unencrypted off the machine.
#pragma once

#include <string>
#include <string_view>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/common/cloud_url.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kBaseAddressRefused = kCloudUrlRefused;

// Trims trailing '/' and checks the scheme and host.
CloudResult<std::string> check_cloud_base_url(std::string_view address);
CloudResult<std::string> resolve_cloud_base_url();

}  // namespace ardvex::cloud
