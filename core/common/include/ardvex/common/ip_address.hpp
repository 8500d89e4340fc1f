// IP addresses as plain values, their text forms, and the system's name
// lookup. An address is IPv4 or IPv6 by family; an IPv6 address that embeds
// an IPv4 one stays IPv6, so the two families never compare equal.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace ardvex::net {

struct IpAddress {
  bool v6 = false;
  // IPv4 uses the first four bytes; the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress{false, {a, b, c, d}};
  }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The exact dotted-quad IPv4 form or the standard IPv6 form; nothing else.
std::optional<IpAddress> parse_ip(std::string_view text);
// Dotted quad, or the compressed IPv6 form (without brackets).
std::string to_string(const IpAddress& address);
// The address of an AF_INET or AF_INET6 socket address.
std::optional<IpAddress> ip_from_sockaddr(const sockaddr* address);

// The host's addresses from the system resolver, in its order, duplicates
// dropped. The error is the resolver's own text.
std::expected<std::vector<IpAddress>, std::string> system_lookup(std::string_view host, std::uint16_t port);

}  // namespace ardvex::net
