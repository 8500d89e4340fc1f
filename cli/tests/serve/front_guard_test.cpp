// The front under hostile clients, each played by a raw socket: foreign Host
// names (DNS rebinding), bodies on routes that take none or too large to be
// read, and a client that gives up while the runner still works on its
// request. After each, the front still answers a normal request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ardvex/common/tcp.hpp"
#include "serve/mod/host_check.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using namespace std::chrono_literals;
using testing::FrontUnderTest;
using testing::ServerThread;

// A stand-in runner: /v1/models answers at once; /v1/chat/completions
// answers after 3 s unless its connection from the front closes first.
struct SlowRunner {
  std::atomic<int> started{0};
  std::atomic<int> closed_early{0};
  std::atomic<int> answered{0};
  std::unique_ptr<ServerThread> server;
  SlowRunner() {
    server = std::make_unique<ServerThread>([this](httplib::Server& s) {
      s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[]})", "application/json");
      });
      s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        ++started;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
          if (req.is_connection_closed()) {
            ++closed_early;
            return;
          }
          std::this_thread::sleep_for(20ms);
        }
        ++answered;
        res.set_content(R"({"done":true})", "application/json");
      });
    });
  }
};

std::string exchange(uint16_t port, const std::string& request, bool half_close = false) {
  auto fd = platform::tcp_connect_loopback(port, 5s);
  if (!fd) return "<no connect>";
  if (platform::tcp_write_all(*fd, request)) return "<write failed>";
  if (half_close) platform::tcp_shutdown_write(*fd);
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = platform::tcp_read_some(*fd, buf, sizeof buf, 10s);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string models_request(const std::string& host) {
  return "GET /v1/models HTTP/1.1\r\nHost: " + host +
         "\r\nAuthorization: Bearer test-key\r\nConnection: close\r\n\r\n";
}

TEST(ServeFront, HostNamesOfThisMachineOnly) {
  struct Case {
    std::string host;
    bool local_only;
    bool with_lan;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},
      {"127.0.0.1:8080", true, true},
      {"127.8.9.10:1", true, true},
      {"localhost", true, true},
      {"LocalHost:11434", true, true},
      {"localhost.", true, true},
      {"[::1]", true, true},
      {"[::1]:80", true, true},
      {"[::ffff:127.0.0.1]", true, true},
      {"evil.example", false, false},
      {"localhost.evil.example", false, false},
      {"127.0.0.1.nip.io", false, false},
      {"::1", false, false},
      {"127.0.0.1:x", false, false},
      {"10.255.255.254", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_names_this_machine(c.host, false), c.local_only);
    EXPECT_EQ(host_names_this_machine(c.host, true), c.with_lan);
  }
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  if (std::string_view(name) != "localhost") {
    EXPECT_FALSE(host_names_this_machine(name, false));
  }
  EXPECT_TRUE(host_names_this_machine(std::string(name) + ":8080", true));
}

TEST(ServeFront, ForeignHostIsRefusedBeforeAnything) {
  SlowRunner runner;
  FrontUnderTest front(runner.server->port());
  for (const std::string path : {"/v1/models", "/health", "/admin/status", "/nowhere"}) {
    SCOPED_TRACE(path);
    const std::string answer = exchange(
        front.server->port(),
        "GET " + path + " HTTP/1.1\r\nHost: rebound.example:8080\r\nAuthorization: Bearer test-key\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
    EXPECT_NE(answer.find(std::string(kHostRefusedText)), std::string::npos) << answer;
  }
  EXPECT_TRUE(exchange(front.server->port(), models_request("localhost:1")).starts_with("HTTP/1.1 200"));
  // HTTP/1.0 without Host, as simple probes send it.
  EXPECT_TRUE(exchange(front.server->port(), "GET /health HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 200"));
}

TEST(ServeFront, BodiesAreJudgedFromTheHeadBeforeAByteIsRead) {
  SlowRunner runner;
  FrontUnderTest front(runner.server->port());
  struct Case {
    std::string head;
    std::string status;
    std::string text;
  };
  const std::string huge = "Content-Length: 536870912\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const Case cases[] = {
      {"POST /health HTTP/1.1\r\n" + huge, "405", ""},
      {"GET /health HTTP/1.1\r\n" + chunked, "413", "请求体过大"},
      {"GET /health HTTP/1.1\r\nContent-Length: 5\r\n", "413", "请求体过大"},
      {"POST /admin/shutdown HTTP/1.1\r\nx-admin-token: " + std::string(32, 'a') + "\r\n" + huge, "413",
       "请求体过大"},
      {"GET /admin/load HTTP/1.1\r\n" + huge, "405", ""},
      {"PUT /nowhere HTTP/1.1\r\n" + huge, "404", ""},
      {"GET /v1/models HTTP/1.1\r\nAuthorization: Bearer test-key\r\n" + chunked, "411", "Content-Length"},
      {"GET /v1/models HTTP/1.1\r\nAuthorization: Bearer test-key\r\n" + huge, "413", "请求体过大"},
      {"POST /v1/chat/completions HTTP/1.1\r\nAuthorization: Bearer test-key\r\n" + huge, "413",
       "请求体过大"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Only the head and a few bytes are sent: the answer must not wait for the rest.
    const std::string answer =
        exchange(front.server->port(), c.head + "Host: 127.0.0.1\r\n\r\n" + "0123456789", true);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << answer;
    EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
  }
  EXPECT_EQ(front.shutdowns, 0);
  EXPECT_TRUE(exchange(front.server->port(), models_request("127.0.0.1")).starts_with("HTTP/1.1 200"));
}

TEST(ServeFront, ClientThatGivesUpEndsTheRunnerExchange) {
  SlowRunner runner;
  FrontUnderTest front(runner.server->port());
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-key\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  {
    auto fd = platform::tcp_connect_loopback(front.server->port(), 5s);
    ASSERT_TRUE(fd.has_value());
    ASSERT_FALSE(platform::tcp_write_all(*fd, request));
    ASSERT_TRUE(testing::eventually([&] { return runner.started.load() == 1; }, 10s));
  }  // the client leaves while the runner works
  // Well before the runner's 3 s answer: the front closed its connection.
  EXPECT_TRUE(testing::eventually([&] { return runner.closed_early.load() == 1; }, 2500ms));
  EXPECT_EQ(runner.answered.load(), 0);

  // A client that only stops sending still gets the whole answer.
  const std::string answer = exchange(front.server->port(), request, true);
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"done":true})")) << answer;
  EXPECT_EQ(runner.closed_early.load(), 1);
}

}  // namespace
}  // namespace ardvex::serve
