// The address guard as the HTTP client applies it, against real servers on
// loopback addresses. The test guard lets 127.0.0.2 pass (standing in for a
// public server) and judges every other address as the product does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>

#include "ardvex/common/address_guard.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/testing/fake_hub.hpp"

namespace ardvex::http {
namespace {

using testing::FakeFile;
using testing::FakeHub;
using testing::FakeHubOptions;

const net::IpAddress kStandIn = net::IpAddress::v4(127, 0, 0, 2);

struct TestGuard {
  std::map<std::string, std::vector<std::string>> names;
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);
  // The answer for every lookup after the first, when set.
  std::optional<std::string> later_answer;

  std::shared_ptr<const net::AddressGuard> make() const {
    auto guard = std::make_shared<net::AddressGuard>();
    guard->resolve = [names = names, lookups = lookups, later = later_answer](
                         std::string_view host,
                         std::uint16_t) -> std::expected<std::vector<net::IpAddress>, std::string> {
      const int n = ++*lookups;
      if (n > 1 && later) return std::vector{*net::parse_ip(*later)};
      const auto it = names.find(std::string(host));
      if (it == names.end()) return std::unexpected("Name or service not known");
      std::vector<net::IpAddress> out;
      for (const auto& text : it->second) out.push_back(*net::parse_ip(text));
      return out;
    };
    guard->forbidden = [](const net::IpAddress& address) {
      return address != kStandIn && net::is_forbidden_ip(address);
    };
    return guard;
  }
};

AgentSettings guarded(std::shared_ptr<const net::AddressGuard> guard, long redirects) {
  AgentSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(5000);
  settings.stall_timeout = std::chrono::milliseconds(5000);
  settings.max_redirects = redirects;
  settings.guard = std::move(guard);
  return settings;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

constexpr std::uint64_t kFileSize = 4096;

// A file server on the stand-in address.
std::unique_ptr<FakeHub> stand_in_server(int port = 0) {
  auto hub = std::make_unique<FakeHub>(FakeHubOptions{"127.0.0.2", port});
  hub->add_direct_file(FakeFile{"m.gguf", kFileSize, 7, true});
  return hub;
}

TEST(CommonGuardedHttp, RefusesInternalDestinationsBeforeSendingAnything) {
  FakeHub internal;
  internal.add_direct_file(FakeFile{"m.gguf", kFileSize, 7, true});
  const std::string port = std::to_string(internal.port());
  TestGuard test_guard;
  test_guard.names = {{"inside.test", {"127.0.0.1"}},
                      {"mixed.test", {"127.0.0.2", "127.0.0.1"}},
                      {"private.test", {"10.20.30.40"}},
                      {"empty.test", {}}};
  struct Case {
    std::string url;
    HttpErrc kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"http://[::1]:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：::1"},
      {"http://[::ffff:127.0.0.1]:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：::ffff:127.0.0.1"},
      // curl reads this as 127.0.0.1 itself
      {"http://2130706433:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"http://inside.test:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"http://mixed.test:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"http://private.test:" + port + "/direct/m.gguf", HttpErrc::Refused,
       "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：10.20.30.40"},
      {"http://empty.test:" + port + "/direct/m.gguf", HttpErrc::Transport, "主机无法解析"},
      {"http://unknown.test:" + port + "/direct/m.gguf", HttpErrc::Transport, "Name or service not known"},
  };
  for (const Case& c : cases) {
    Session session(guarded(test_guard.make(), 5));
    const auto reply = session.get_text(get(c.url));
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.url;
    EXPECT_EQ(reply.error().context, c.text) << c.url;
  }
  EXPECT_EQ(internal.requests_seen(), 0u);

  // The product's own guard, with the system resolver, refuses these too.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Session session(guarded(net::default_address_guard(), 0));
    const auto reply = session.get_text(get("http://" + host + ":" + port + "/direct/m.gguf"));
    ASSERT_FALSE(reply) << host;
    EXPECT_EQ(reply.error().kind, HttpErrc::Refused) << host;
  }
  EXPECT_EQ(internal.requests_seen(), 0u);
}

TEST(CommonGuardedHttp, ConnectsOnlyToTheAddressesThatWereChecked) {
  // Two servers on one port: the checked answer (127.0.0.2) and the one a
  // second lookup would give (127.0.0.1).
  std::unique_ptr<FakeHub> checked;
  std::unique_ptr<FakeHub> rebound;
  for (int attempt = 0; attempt < 20 && !rebound; ++attempt) {
    checked = stand_in_server();
    try {
      rebound = std::make_unique<FakeHub>(FakeHubOptions{"127.0.0.1", checked->port()});
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(rebound);
  rebound->add_direct_file(FakeFile{"m.gguf", kFileSize, 7, true});
  TestGuard test_guard;
  test_guard.names = {{"rebind.test", {"127.0.0.2"}}};
  test_guard.later_answer = "127.0.0.1";
  Session session(guarded(test_guard.make(), 5));
  const std::string url = "http://rebind.test:" + std::to_string(checked->port()) + "/direct/m.gguf";
  const auto body = session.get_text(get(url));
  ASSERT_TRUE(body) << body.error().context;
  EXPECT_EQ(body->size(), kFileSize);
  EXPECT_EQ(checked->requests().size(), 1u);
  EXPECT_EQ(rebound->requests_seen(), 0u);
  EXPECT_EQ(*test_guard.lookups, 1);

  // The next request asks again and gets the internal answer: refused.
  const auto again = session.get_text(get(url));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().context, "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1");
  EXPECT_EQ(rebound->requests_seen(), 0u);
}

TEST(CommonGuardedHttp, ChecksEveryRedirectHop) {
  FakeHub internal;
  internal.add_direct_file(FakeFile{"m.gguf", kFileSize, 7, true});
  auto outside = stand_in_server();
  const std::string outside_url = outside->base_url();
  const std::string internal_port = std::to_string(internal.port());
  outside->add_redirect("to-loopback", "http://127.0.0.1:" + internal_port + "/direct/m.gguf");
  outside->add_redirect("to-name", "http://inside.test:" + internal_port + "/direct/m.gguf", 307);
  outside->add_redirect("to-self", outside_url + "/direct/m.gguf", 301);
  outside->add_redirect("relative", "/redirect/to-loopback", 308);
  outside->add_redirect("loop", outside_url + "/redirect/loop");
  TestGuard test_guard;
  test_guard.names = {{"inside.test", {"192.168.7.7"}}};

  struct Case {
    std::string name;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"to-loopback", "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"to-name", "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：192.168.7.7"},
      {"relative", "拒绝连接内网地址（SSRF 防护·DNS-rebinding）：127.0.0.1"},
      {"to-self", std::nullopt},
  };
  for (const Case& c : cases) {
    Session session(guarded(test_guard.make(), 5));
    const auto body = session.get_text(get(outside_url + "/redirect/" + c.name));
    if (!c.refusal) {
      ASSERT_TRUE(body) << c.name << ": " << body.error().context;
      EXPECT_EQ(body->size(), kFileSize);
      continue;
    }
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().kind, HttpErrc::Refused) << c.name;
    EXPECT_EQ(body.error().context, *c.refusal) << c.name;
  }
  EXPECT_EQ(internal.requests_seen(), 0u);

  Session looping(guarded(test_guard.make(), 3));
  const auto looped = looping.get_text(get(outside_url + "/redirect/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, HttpErrc::Transport);

  // Without redirects the 3xx itself is the answer.
  Session plain(guarded(test_guard.make(), 0));
  const auto head = plain.get(get(outside_url + "/redirect/to-loopback"), {});
  ASSERT_TRUE(head) << head.error().context;
  EXPECT_EQ(head->status, 302);
  EXPECT_EQ(head->header("location"), "http://127.0.0.1:" + internal_port + "/direct/m.gguf");
}

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CommonGuardedHttp, IgnoresProxiesFromTheEnvironment) {
  FakeHub proxy;
  auto outside = stand_in_server();
  const ScopedEnv http_proxy("http_proxy", proxy.base_url().c_str());
  const ScopedEnv all_proxy("ALL_PROXY", nullptr);
  const ScopedEnv no_proxy("no_proxy", nullptr);
  const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  const std::string url = outside->base_url() + "/direct/m.gguf";

  // An ordinary agent goes through the proxy, so the setting is live.
  Session ordinary(AgentSettings{});
  (void)ordinary.get_text(get(url));
  ASSERT_GT(proxy.requests_seen(), 0u);
  const std::size_t through_proxy = proxy.requests_seen();
  EXPECT_TRUE(outside->requests().empty());

  TestGuard test_guard;
  Session session(guarded(test_guard.make(), 5));
  const auto body = session.get_text(get(url));
  ASSERT_TRUE(body) << body.error().context;
  EXPECT_EQ(body->size(), kFileSize);
  EXPECT_EQ(proxy.requests_seen(), through_proxy);
  EXPECT_EQ(outside->requests().size(), 1u);
}

}  // namespace
}  // namespace ardvex::http
