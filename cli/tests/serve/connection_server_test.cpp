// The connection layer under hostile and unusual clients, each played by a
// raw socket against a tiny route table: idle and slow connections, heads
// that never end or grow too large, too many connections, early answers to
// bodies still being sent, pipelining, half-closing clients, and clients
// that leave while their request is being served. After each, a normal
// request is still answered.
#include "serve/mod/connection_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/common/tcp.hpp"
#include "serve/mod.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using namespace std::chrono_literals;
using testing::ServerThread;

const std::string kGetHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Routes {
  std::atomic<int> waiting{0};  // /wait requests taken up so far
  std::atomic<int> gone{0};
  std::atomic<int> stayed{0};
  std::chrono::milliseconds wait_limit = 5s;  // how long /wait holds its client
};

void tiny_routes(httplib::Server& s, Routes& routes) {
  s.Get("/health",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  s.Get(R"(/echo/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  // A large answer written by a content provider, as relayed bodies are.
  s.Post("/big", [](const httplib::Request& req, httplib::Response& res) {
    const size_t size = 4 << 20;
    res.set_content_provider(size, "application/octet-stream",
                             [body = req.body](size_t offset, size_t length, httplib::DataSink& sink) {
                               const std::string piece(std::min<size_t>(length, 65536),
                                                       body.empty() ? 'x' : body[0]);
                               (void)offset;
                               return sink.write(piece.data(), piece.size());
                             });
  });
  // Waits until the client is gone, for at most `wait_limit`, then answers;
  // under /v1/ as well, where the relayed API's long answers live.
  s.Get(R"(/wait|/v1/wait)", [&routes](const httplib::Request&, httplib::Response& res) {
    ++routes.waiting;
    const auto until = std::chrono::steady_clock::now() + routes.wait_limit;
    while (std::chrono::steady_clock::now() < until) {
      if (client_has_gone()) {
        ++routes.gone;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ++routes.stayed;
    res.set_content("waited", "text/plain");
  });
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value_u64("Content-Length") > 1000) {
      res.status = 413;
      res.set_content("too large", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

platform::UniqueFd connect_to(uint16_t port) {
  auto fd = platform::tcp_connect_loopback(port, 5s);
  EXPECT_TRUE(fd.has_value());
  return fd ? std::move(*fd) : platform::UniqueFd();
}

// Reads until the peer closes or `limit` passes.
std::string read_to_end(const platform::UniqueFd& fd, std::chrono::milliseconds limit = 10s) {
  std::string out;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto n = platform::tcp_read_some(fd, buf, sizeof buf, left);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Reads one answer whose body has a Content-Length.
std::string read_answer(const platform::UniqueFd& fd, std::chrono::milliseconds limit = 10s) {
  std::string out;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const size_t head_end = out.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const size_t at = out.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) {
        const size_t length = std::stoul(out.substr(at + 16));
        if (out.size() >= head_end + 4 + length) return out;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    auto n = platform::tcp_read_some(fd, buf, sizeof buf, left);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// `count` new connections, each with `request` sent on it.
std::vector<platform::UniqueFd> send_on_new_connections(uint16_t port, int count, std::string_view request) {
  std::vector<platform::UniqueFd> sent;
  for (int i = 0; i < count; ++i) {
    sent.push_back(connect_to(port));
    EXPECT_FALSE(platform::tcp_write_all(sent.back(), request));
  }
  return sent;
}

std::string health_answer(uint16_t port) {
  auto fd = connect_to(port);
  if (platform::tcp_write_all(fd, kGetHealth)) return "<write failed>";
  return read_answer(fd, 3s);
}

bool answers_health(uint16_t port) {
  const std::string answer = health_answer(port);
  return answer.starts_with("HTTP/1.1 200") && answer.ends_with("\r\n\r\nok");
}

TEST(ServeConnection, IdleAndSlowClientsDoNotHoldTheWorkers) {
  Routes routes;
  ConnectionLimits limits;
  limits.min_workers = 1;
  limits.max_workers = 2;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
  std::vector<platform::UniqueFd> held;
  // Keep-alive connections after one answered request each.
  for (int i = 0; i < 20; ++i) {
    held.push_back(connect_to(server.port()));
    ASSERT_FALSE(platform::tcp_write_all(held.back(), kGetHealth));
    ASSERT_TRUE(read_answer(held.back()).ends_with("ok"));
  }
  // Heads that trickle in and never end.
  for (int i = 0; i < 20; ++i) {
    held.push_back(connect_to(server.port()));
    ASSERT_FALSE(platform::tcp_write_all(held.back(), "GET /health HTTP/1.1\r\nX-Slow: 1\r\n"));
  }
  // Far sooner than any of their time limits: the two workers are free.
  EXPECT_TRUE(answers_health(server.port())) << health_answer(server.port());
}

// Each limit is tested with the other out of reach: a head too big for its
// size limit must not meet a deadline first on a slow machine, nor a late
// head a size limit.
TEST(ServeConnection, HeadsMustEndInTimeAndSize) {
  Routes routes;
  {
    ConnectionLimits limits;
    limits.head_deadline = 300ms;
    ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
    auto slow = connect_to(server.port());
    ASSERT_FALSE(platform::tcp_write_all(slow, "GET /health HTTP/1.1\r\n"));
    const std::string answer = read_to_end(slow, 120s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
    EXPECT_NE(answer.find("请求头接收超时"), std::string::npos) << answer;
    EXPECT_TRUE(answers_health(server.port()));
  }
  {
    ConnectionLimits limits;
    limits.head_deadline = 1h;
    limits.max_head_bytes = 4096;
    ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
    auto big = connect_to(server.port());
    ASSERT_FALSE(
        platform::tcp_write_all(big, "GET /health HTTP/1.1\r\nX-Big: " + std::string(8192, 'a') + "\r\n"));
    const std::string answer = read_to_end(big, 120s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer;
    EXPECT_NE(answer.find("请求头过大"), std::string::npos) << answer;
    EXPECT_TRUE(answers_health(server.port()));
  }
}

TEST(ServeConnection, IdleConnectionsCloseAfterTheIdleLimit) {
  Routes routes;
  ConnectionLimits limits;
  limits.idle_limit = 300ms;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
  auto idle = connect_to(server.port());
  ASSERT_FALSE(platform::tcp_write_all(idle, kGetHealth));
  const std::string answer = read_to_end(idle, 5s);
  // Answered, then closed without a further word.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  EXPECT_TRUE(answers_health(server.port()));
}

TEST(ServeConnection, ConnectionsBeyondTheCapAreRefusedClearly) {
  Routes routes;
  ConnectionLimits limits;
  limits.max_connections = 4;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
  // Every slot serves a request: nobody gives way.
  auto held = send_on_new_connections(server.port(), 4, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(testing::eventually([&] { return routes.waiting.load() == 4; }, 10s));
  {
    auto extra = connect_to(server.port());
    (void)platform::tcp_write_all(extra, kGetHealth);
    const std::string answer = read_to_end(extra, 5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("连接数已达上限，请稍后重试"), std::string::npos) << answer;
  }
  held.clear();
  EXPECT_TRUE(testing::eventually([&] { return answers_health(server.port()); }, 5s));
}

// One local client holding more half-sent heads than there are slots, and
// opening new ones as they are closed, cannot lock out a second client.
TEST(ServeConnection, HalfSentHeadsCannotHoldEverySlot) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
    files.rlim_cur = 2048;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048) GTEST_SKIP() << "needs 2048 open files, has " << files.rlim_cur;

  Routes routes;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, front_connection_limits());
  const std::string half_head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n";
  std::vector<platform::UniqueFd> held;
  const auto hold = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto fd = platform::tcp_connect_loopback(server.port(), 5s);
      if (!fd) continue;
      (void)platform::tcp_write_all(*fd, half_head);
      held.push_back(std::move(*fd));
    }
  };
  hold(600);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    if (answers_health(server.port())) ++answered;
    hold(30);  // reopening what was closed
  }
  EXPECT_EQ(answered, 20);
  // The ones that gave their slot up were told why.
  std::string first_answer = read_to_end(held.front(), 2s);
  EXPECT_TRUE(first_answer.starts_with("HTTP/1.1 503 ")) << first_answer;
}

// With every worker holding a long /v1/ request, health is still answered
// by a worker kept for short requests, and the long requests beyond the
// workers wait their turn.
TEST(ServeConnection, ShortRequestsNeverWaitBehindLongOnes) {
  Routes routes;
  routes.wait_limit = 60s;
  ConnectionLimits limits;
  limits.min_workers = 1;
  limits.max_workers = 3;
  limits.reserve_workers = 1;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
  auto held = send_on_new_connections(server.port(), 5, "GET /v1/wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(testing::eventually([&] { return routes.waiting.load() == 3; }, 10s));
  // Twice on one connection, and on new ones: the reserve worker serves them all.
  auto kept = connect_to(server.port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(platform::tcp_write_all(kept, kGetHealth));
    EXPECT_TRUE(read_answer(kept, 3s).ends_with("\r\n\r\nok"));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers_health(server.port())) << i;
  // A long request on the reserve worker's connection goes back to the queue.
  ASSERT_FALSE(platform::tcp_write_all(kept, "GET /v1/wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_TRUE(answers_health(server.port()));
  EXPECT_EQ(routes.waiting.load(), 3);
  held.erase(held.begin());  // a worker comes free and takes the next in line
  EXPECT_TRUE(testing::eventually([&] { return routes.waiting.load() == 4; }, 10s));
  held.clear();
  kept = platform::UniqueFd();
  EXPECT_TRUE(testing::eventually([&] { return routes.gone.load() == 6; }, 15s)) << routes.gone.load();
}

TEST(ServeConnection, EarlyAnswerReachesAClientStillSendingItsBody) {
  Routes routes;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); });
  for (int round = 0; round < 5; ++round) {
    auto fd = connect_to(server.port());
    const std::string body(8 << 20, 'b');
    const std::string head =
        "POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    // The whole body goes out although the answer was decided by the head.
    ASSERT_FALSE(platform::tcp_write_all(fd, head + body)) << "round " << round;
    const std::string answer = read_to_end(fd, 10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    EXPECT_TRUE(answer.ends_with("too large")) << answer;
  }
  EXPECT_TRUE(answers_health(server.port()));
}

TEST(ServeConnection, PipelinedRequestsAreAllAnsweredInOrder) {
  Routes routes;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); });
  auto fd = connect_to(server.port());
  ASSERT_FALSE(
      platform::tcp_write_all(fd,
                              "GET /echo/one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              "GET /echo/two HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              "GET /echo/three HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  const std::string all = read_to_end(fd);
  const size_t one = all.find("\r\n\r\none");
  const size_t two = all.find("\r\n\r\ntwo");
  const size_t three = all.find("\r\n\r\nthree");
  ASSERT_NE(three, std::string::npos) << all;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_TRUE(all.ends_with("three")) << all;
}

// After an answer the worker waits a moment for the connection's next
// request; one that comes in pieces, or one after the end of the client's
// sending, is still served or closed as the loop would.
TEST(ServeConnection, NextRequestInPiecesAfterAnAnswerIsServed) {
  Routes routes;
  ConnectionLimits limits;
  limits.min_workers = 1;
  limits.max_workers = 1;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); }, limits);
  auto fd = connect_to(server.port());
  ASSERT_FALSE(platform::tcp_write_all(fd, "GET /echo/one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(read_answer(fd).ends_with("\r\n\r\none"));
  ASSERT_FALSE(platform::tcp_write_all(fd, "GET /echo/two HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(50ms);
  // The lone worker was not kept by the unfinished head.
  EXPECT_TRUE(answers_health(server.port()));
  ASSERT_FALSE(platform::tcp_write_all(fd, "st: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(read_answer(fd).ends_with("\r\n\r\ntwo"));
  ASSERT_FALSE(platform::tcp_write_all(fd, "GET /echo/three HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  platform::tcp_shutdown_write(fd);
  const std::string last = read_to_end(fd);
  EXPECT_TRUE(last.ends_with("\r\n\r\nthree")) << last;
}

TEST(ServeConnection, HalfClosedClientGetsWholeAnswers) {
  Routes routes;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); });
  auto fd = connect_to(server.port());
  // A pipelined GET, then a POST with a body, then the end of sending.
  ASSERT_FALSE(
      platform::tcp_write_all(fd,
                              "GET /echo/first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              "POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nz"));
  platform::tcp_shutdown_write(fd);
  const std::string all = read_to_end(fd, 20s);
  const size_t second = all.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << all.substr(0, 300);
  EXPECT_NE(all.substr(0, second).find("\r\n\r\nfirst"), std::string::npos);
  const std::string big = all.substr(second);
  EXPECT_EQ(big.size() - (big.find("\r\n\r\n") + 4), size_t{4} << 20);
  EXPECT_EQ(big.back(), 'z');
}

TEST(ServeConnection, ClientThatLeavesIsNoticedAndOneThatHalfClosesIsNot) {
  Routes routes;
  // A client that leaves is noticed within a poll or two; one that only
  // half-closed has sent its end before the wait starts, so 1.5 s of
  // being served tests it as well as 5 s.
  routes.wait_limit = 1500ms;
  ServerThread server([&](httplib::Server& s) { tiny_routes(s, routes); });
  {
    auto fd = connect_to(server.port());
    ASSERT_FALSE(platform::tcp_write_all(fd, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(testing::eventually([&] { return routes.waiting.load() == 1; }, 10s));
  }  // closed while being served
  EXPECT_TRUE(testing::eventually([&] { return routes.gone.load() == 1; }, 3s));
  {
    auto fd = connect_to(server.port());
    ASSERT_FALSE(platform::tcp_write_all(fd, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    platform::tcp_shutdown_write(fd);
    const std::string answer = read_to_end(fd, 10s);
    // An interim 102 may come first; the real answer follows whole.
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nwaited")) << answer;
  }
  EXPECT_EQ(routes.gone.load(), 1);
  EXPECT_EQ(routes.stayed.load(), 1);
  EXPECT_TRUE(answers_health(server.port()));
}

}  // namespace
}  // namespace ardvex::serve
