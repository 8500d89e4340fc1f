#include "serve/mod/host_check.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "serve/http/ascii.hpp"
#include "serve/http/frame.hpp"

namespace ardvex::serve {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part without its port; empty when the value is malformed.
std::string host_part(std::string_view value, bool& bracketed) {
  bracketed = false;
  if (value.starts_with('[')) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) return {};
    bracketed = true;
    return std::string(value.substr(1, close - 1));
  }
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::string(value);
  if (value.find(':', colon + 1) != std::string_view::npos || !all_digits(value.substr(colon + 1))) return {};
  return std::string(value.substr(0, colon));
}

bool is_own_address(const in_addr* v4, const in6_addr* v6) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (v4 != nullptr && it->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr == v4->s_addr;
    } else if (v6 != nullptr && it->ifa_addr->sa_family == AF_INET6) {
      found =
          std::memcmp(&reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, v6, sizeof *v6) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

bool is_own_name(const std::string& name) {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return false;
  const std::string own = ascii_lower(std::string_view(buf));
  if (own.empty()) return false;
  const std::string short_name = own.substr(0, own.find('.'));
  return name == own || name == short_name || name == short_name + ".local";
}

}  // namespace

bool host_names_this_machine(std::string_view host, bool expose_lan) {
  bool bracketed = false;
  std::string name = ascii_lower(host_part(trim_blanks(host), bracketed));
  if (name.empty()) return false;
  if (bracketed) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127)) return true;
    return expose_lan && is_own_address(nullptr, &v6);
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return true;
    return expose_lan && is_own_address(&v4, nullptr);
  }
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost") return true;
  return expose_lan && is_own_name(name);
}

bool request_host_allowed(const httplib::Request& req, bool expose_lan) {
  const auto [first, last] = req.headers.equal_range("Host");
  return std::all_of(first, last,
                     [&](const auto& h) { return host_names_this_machine(h.second, expose_lan); });
}

void host_refused_response(httplib::Response& res) {
  openai_error_response_with_code(res, 403, kHostRefusedText, std::nullopt);
}

}  // namespace ardvex::serve
