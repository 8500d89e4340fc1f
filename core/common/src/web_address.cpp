#include "ardvex/common/web_address.hpp"

namespace ardvex {

bool is_loopback_http_url(std::string_view url) {
  for (std::string_view prefix : {"http://localhost", "http://127.0.0.1", "http://[::1]"}) {
    if (!url.starts_with(prefix)) continue;
    const std::string_view rest = url.substr(prefix.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

bool is_https_or_loopback_http_url(std::string_view url) {
  return url.starts_with("https://") || is_loopback_http_url(url);
}

}  // namespace ardvex
