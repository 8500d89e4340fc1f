#include "ardvex/cloud/identity.hpp"

#include <fmt/format.h>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/text_utils.hpp"
#include "siphash.hpp"

namespace ardvex::cloud {
namespace {

constexpr std::size_t kSlugMax = 40;

}  // namespace

std::optional<std::string> env_var_trimmed(const char* name) {
  auto value = platform::env_value(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_ws(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string resolve_device_name() {
  for (const char* name : {"ARDVEX_DEVICE_NAME", "HOSTNAME", "COMPUTERNAME"}) {
    if (auto value = env_var_trimmed(name)) return std::move(*value);
  }
  for (const char* name : {"USER", "USERNAME"}) {
    if (auto value = env_var_trimmed(name)) return *value + " 的设备";
  }
  return "ardvex 客户端";
}

bool is_plausible_email(std::string_view text) {
  const std::string_view t = trim_unicode_ws(text);
  return t.find('@') != std::string_view::npos && !t.starts_with('@') && !t.ends_with('@');
}

std::string account_profile_name(std::string_view email) {
  std::string slug = records::slugify_lower(email);
  const auto first = slug.find_first_not_of('-');
  slug =
      first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.size() > kSlugMax) slug.resize(kSlugMax);
  std::string hashed(email);
  hashed += '\xFF';
  return fmt::format("{}-{:016x}", slug, detail::siphash(1, 3, 0, 0, hashed));
}

}  // namespace ardvex::cloud
