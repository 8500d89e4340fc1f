// Names the sign-in derives from its surroundings: the device name under
// which an API key is created, the plausibility of an e-mail, and the
// profile that belongs to an account (a slug of the e-mail and a hash of
// it, so two addresses never share a profile).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardvex::cloud {

// The variable's value trimmed of white space, when it is set, valid UTF-8
// and not empty after trimming.
std::optional<std::string> env_var_trimmed(const char* name);
// ARDVEX_DEVICE_NAME, HOSTNAME, COMPUTERNAME; else USER or USERNAME with
// " 的设备"; else "ardvex 客户端". Never empty.
std::string resolve_device_name();
// Trimmed, it holds '@' and neither starts nor ends with it.
bool is_plausible_email(std::string_view text);
// Slug of the e-mail (ASCII letters lower-cased, digits kept, anything else
// '-', outer '-' removed, at most 40 characters), '-', and 16 hex digits of
// SipHash-1-3 (keys 0) over the e-mail's bytes and one 0xFF byte.
std::string account_profile_name(std::string_view email);

}  // namespace ardvex::cloud
