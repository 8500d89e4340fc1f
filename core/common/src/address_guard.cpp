#include "ardvex/common/address_guard.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/utf8.hpp"

namespace ardvex::net {
namespace {

// Whether the first `bits` bits of `address` equal those of `prefix`.
bool in_prefix(const IpAddress& address, std::initializer_list<std::uint8_t> prefix, unsigned bits) {
  unsigned i = 0;
  for (const std::uint8_t byte : prefix) {
    if (bits == 0) break;
    const unsigned take = std::min(bits, 8u);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((address.bytes[i] & mask) != (byte & mask)) return false;
    bits -= take;
    ++i;
  }
  return true;
}

bool forbidden_v4(const IpAddress& a) {
  return in_prefix(a, {0}, 8)             // "this network", 0.0.0.0 included
         || in_prefix(a, {10}, 8)         // private
         || in_prefix(a, {100, 64}, 10)   // shared address space
         || in_prefix(a, {127}, 8)        // loopback
         || in_prefix(a, {169, 254}, 16)  // link-local
         || in_prefix(a, {172, 16}, 12)   // private
         || in_prefix(a, {192, 168}, 16)  // private
         || in_prefix(a, {198, 18}, 15)   // benchmarking
         || in_prefix(a, {224}, 4)        // multicast
         || in_prefix(a, {240}, 4);       // reserved, broadcast included
}

bool forbidden_v6(const IpAddress& a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool mapped = std::equal(std::begin(kMapped), std::end(kMapped), a.bytes.begin());
  const bool compatible =
      std::all_of(a.bytes.begin(), a.bytes.begin() + 12, [](std::uint8_t b) { return b == 0; });
  return compatible  // ::/96: unspecified, loopback and IPv4-compatible
         || mapped   // ::ffff:0:0/96
         || in_prefix(a, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96)  // NAT64
         || in_prefix(a, {0x20, 0x02}, 16)                                      // 6to4
         || in_prefix(a, {0xFC}, 7)                                             // unique local
         || in_prefix(a, {0xFE, 0x80}, 10)                                      // link-local
         || in_prefix(a, {0xFF}, 8);                                            // multicast
}

}  // namespace

bool is_forbidden_ip(const IpAddress& address) {
  return address.v6 ? forbidden_v6(address) : forbidden_v4(address);
}

std::optional<std::string> host_literal_forbidden_reason(std::string_view host) {
  std::string_view text = trim_unicode_ws(host);
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    text = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view before = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    const bool digits =
        !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (before.find(':') == std::string_view::npos && digits) text = before;
  }
  const auto address = parse_ip(text);
  if (address && is_forbidden_ip(*address)) return std::string(kForbiddenHostReason);
  return std::nullopt;
}

std::shared_ptr<const AddressGuard> default_address_guard() {
  static const auto guard = std::make_shared<const AddressGuard>();
  return guard;
}

std::string forbidden_address_text(const IpAddress& address) {
  return fmt::format("拒绝连接内网地址（SSRF 防护·DNS-rebinding）：{}", to_string(address));
}

GuardResult<std::vector<IpAddress>> guarded_resolve(const AddressGuard& guard, std::string_view host,
                                                    std::uint16_t port) {
  auto addresses = guard.resolve(host, port);
  if (!addresses) return fail(GuardErrc::Lookup, std::move(addresses.error()));
  if (addresses->empty()) return fail(GuardErrc::NoAddress, "主机无法解析");
  for (const IpAddress& address : *addresses) {
    if (guard.forbidden(address)) return fail(GuardErrc::Forbidden, forbidden_address_text(address));
  }
  return std::move(*addresses);
}

}  // namespace ardvex::net
