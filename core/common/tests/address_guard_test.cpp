#include "ardvex/common/address_guard.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ardvex::net {
namespace {

TEST(CommonAddressGuard, ClassifiesAddresses) {
  struct Case {
    std::string address;
    bool forbidden;
  };
  const std::vector<Case> cases = {
      // IPv4: the unspecified network, private, shared, loopback, link-local
      {"0.0.0.0", true},
      {"0.0.0.1", true},
      {"0.255.255.255", true},
      {"1.0.0.0", false},
      {"10.0.0.1", true},
      {"11.0.0.1", false},
      {"100.63.255.255", false},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.254.169.254", true},
      {"169.255.0.1", false},
      {"172.15.0.1", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"192.169.0.1", false},
      // benchmarking, multicast, reserved and broadcast
      {"198.17.255.255", false},
      {"198.18.0.1", true},
      {"198.19.255.255", true},
      {"198.20.0.1", false},
      {"223.255.255.255", false},
      {"224.0.0.1", true},
      {"239.255.255.255", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"8.8.8.8", false},
      {"93.184.216.34", false},
      // IPv6: unspecified, loopback and IPv4-compatible
      {"::", true},
      {"::1", true},
      {"::2", true},
      {"::8.8.8.8", true},
      // IPv4-mapped, whatever the embedded address
      {"::ffff:192.168.1.1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", true},
      // NAT64 and 6to4 lead into IPv4 networks
      {"64:ff9b::a00:1", true},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::1", false},
      {"2002:a00:1::1", true},
      {"2002::", true},
      {"2003::1", false},
      // unique local, link-local, multicast
      {"fc00::1", true},
      {"fd12::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"ff02::1", true},
      {"ff0e::1", true},
      {"2001:4860:4860::8888", false},
      {"2606:4700::1111", false},
  };
  for (const Case& c : cases) {
    const auto address = parse_ip(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_forbidden_ip(*address), c.forbidden) << c.address;
  }
}

TEST(CommonAddressGuard, ParsesOnlyExactAddressForms) {
  for (const char* text : {"127.1", "2130706433", "0x7f.0.0.1", "1.2.3.4.5", "256.0.0.1", "[::1]", "::1%lo",
                           "localhost", "", " 1.2.3.4"}) {
    EXPECT_FALSE(parse_ip(text)) << text;
  }
  EXPECT_EQ(to_string(*parse_ip("::ffff:10.0.0.1")), "::ffff:10.0.0.1");
  EXPECT_EQ(to_string(*parse_ip("fe80:0:0:0:0:0:0:1")), "fe80::1");
  EXPECT_EQ(*parse_ip("10.1.2.3"), IpAddress::v4(10, 1, 2, 3));
}

TEST(CommonAddressGuard, ReportsInternalHostLiterals) {
  struct Case {
    std::string host;
    bool internal;
  };
  const std::vector<Case> cases = {
      {"[::1]:443", true},    {"127.0.0.1:8080", true},   {"::1", true},
      {"[::1]", true},        {" 10.0.0.1 ", true},       {"[fe80::1]:80", true},
      {"192.168.0.1", true},  {"[::ffff:8.8.8.8]", true}, {"8.8.8.8", false},
      {"8.8.8.8:443", false}, {"[2001:db8::1]", false},   {"example.com", false},
      {"localhost", false},   {"127.0.0.1:", false},      {"127.0.0.1:80a", false},
      {"2130706433", false},
  };
  for (const Case& c : cases) {
    const auto reason = host_literal_forbidden_reason(c.host);
    EXPECT_EQ(reason.has_value(), c.internal) << c.host;
    if (reason) {
      EXPECT_EQ(*reason, "私有/环回/链路本地地址");
    }
  }
}

// A resolver that answers from a table, as a name server would.
AddressGuard table_guard(std::map<std::string, std::vector<std::string>> table) {
  AddressGuard guard;
  guard.resolve = [table = std::move(table)](
                      std::string_view host,
                      std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    const auto it = table.find(std::string(host));
    if (it == table.end()) return std::unexpected("Name or service not known");
    std::vector<IpAddress> out;
    for (const auto& text : it->second) out.push_back(*parse_ip(text));
    return out;
  };
  return guard;
}

TEST(CommonAddressGuard, ResolvesNamesAndRefusesAnyInternalAnswer) {
  const AddressGuard guard = table_guard({
      {"public.test", {"93.184.216.34", "2606:4700::1111"}},
      {"mixed.test", {"93.184.216.34", "10.0.0.5"}},
      {"mapped.test", {"::ffff:127.0.0.1"}},
      {"nat64.test", {"64:ff9b::a9fe:a9fe"}},
      {"shared.test", {"100.100.0.1"}},
      {"empty.test", {}},
  });
  struct Case {
    std::string host;
    std::optional<GuardErrc> error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"public.test", std::nullopt, ""},
      {"mixed.test", GuardErrc::Forbidden, "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：10.0.0.5"},
      {"mapped.test", GuardErrc::Forbidden, "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：::ffff:127.0.0.1"},
      {"nat64.test", GuardErrc::Forbidden, "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：64:ff9b::a9fe:a9fe"},
      {"shared.test", GuardErrc::Forbidden, "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：100.100.0.1"},
      {"empty.test", GuardErrc::NoAddress, "主机无法解析"},
      {"unknown.test", GuardErrc::Lookup, "Name or service not known"},
  };
  for (const Case& c : cases) {
    const auto addresses = guarded_resolve(guard, c.host, 443);
    if (!c.error) {
      ASSERT_TRUE(addresses) << c.host << ": " << addresses.error().context;
      EXPECT_EQ(addresses->size(), 2u);
      continue;
    }
    ASSERT_FALSE(addresses) << c.host;
    EXPECT_EQ(addresses.error().kind, *c.error) << c.host;
    EXPECT_EQ(addresses.error().context, c.text) << c.host;
  }
}

TEST(CommonAddressGuard, SystemResolverAnswersForLocalNamesAreRefused) {
  // Served from the hosts file and numeric forms: no name server is asked.
  for (const char* host : {"localhost", "127.0.0.1", "2130706433", "::1"}) {
    const auto addresses = guarded_resolve(*default_address_guard(), host, 80);
    ASSERT_FALSE(addresses) << host;
    EXPECT_EQ(addresses.error().kind, GuardErrc::Forbidden) << host;
  }
}

}  // namespace
}  // namespace ardvex::net
