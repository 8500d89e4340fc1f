// Outbound address guard: the addresses that count as this machine or a
// private network, and a resolver that refuses a host as a whole when any
// of its addresses is one of them. The HTTP client applies a guard to every
// connection of a guarded request (redirect hops included) and connects only
// to the addresses the guard passed, so a name that answers differently at
// connection time (DNS rebinding) gains nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/ip_address.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex::net {

inline constexpr std::string_view kForbiddenHostReason = "私有/环回/链路本地地址";

// True for loopback, private, link-local, shared, benchmarking, multicast,
// reserved and unspecified addresses, and for IPv6 forms that carry an IPv4
// address or lead into IPv4 networks (mapped, compatible, NAT64, 6to4).
bool is_forbidden_ip(const IpAddress& address);

// The reason text when `host` (optionally with a port, IPv6 in brackets) is
// a literal address in a refused class; host names give nothing here.
std::optional<std::string> host_literal_forbidden_reason(std::string_view host);

enum class GuardErrc {
  Lookup,     // the resolver failed
  NoAddress,  // the name has no address
  Forbidden,  // an address is in a refused class
};
using GuardError = Error<GuardErrc>;
template <class T>
using GuardResult = Result<T, GuardErrc>;

using Resolver = std::function<std::expected<std::vector<IpAddress>, std::string>(std::string_view host,
                                                                                  std::uint16_t port)>;

// Which resolver a guarded request uses and which addresses it refuses.
// Tests replace either; the product uses the defaults.
struct AddressGuard {
  Resolver resolve = system_lookup;
  std::function<bool(const IpAddress&)> forbidden = is_forbidden_ip;
};

std::shared_ptr<const AddressGuard> default_address_guard();

// The text of a refused address: "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：<address>".
std::string forbidden_address_text(const IpAddress& address);

// The host's addresses, all of them passed by the guard; the first refused
// one fails the whole host.
GuardResult<std::vector<IpAddress>> guarded_resolve(const AddressGuard& guard, std::string_view host,
                                                    std::uint16_t port);

}  // namespace ardvex::net
