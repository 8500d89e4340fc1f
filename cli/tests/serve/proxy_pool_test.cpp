// The relay's reuse of keep-alive connections to the runner: which answers
// leave a connection fit for the next request, and that no request fails or
// reaches the wrong runner because a pooled connection went stale.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/tcp.hpp"
#include "serve/proxy.hpp"
#include "serve/proxy/upstream_pool.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::FrontUnderTest;
using testing::ServerThread;

const httplib::Headers kKey = {{"Authorization", "Bearer test-key"}};

// The client ports of the connections a stand-in runner was asked on: one
// port per connection the front opened.
struct Ports {
  std::mutex mu;
  std::vector<int> seen;
  void add(int port) {
    std::lock_guard lock(mu);
    seen.push_back(port);
  }
  size_t distinct() {
    std::lock_guard lock(mu);
    return std::set<int>(seen.begin(), seen.end()).size();
  }
  int last() {
    std::lock_guard lock(mu);
    return seen.empty() ? 0 : seen.back();
  }
};

// Answers GET with its target, POST with its body, and /v1/stream with a
// chunked event stream; records each connection and the Connection header.
std::unique_ptr<ServerThread> echo_runner(Ports& ports,
                                          std::vector<std::string>* connection_headers = nullptr,
                                          std::mutex* mu = nullptr) {
  return std::make_unique<ServerThread>([&ports, connection_headers, mu](httplib::Server& s) {
    s.set_pre_routing_handler(
        [&ports, connection_headers, mu](const httplib::Request& req, httplib::Response&) {
          ports.add(req.remote_port);
          if (connection_headers != nullptr) {
            std::lock_guard lock(*mu);
            connection_headers->push_back(req.get_header_value("Connection"));
          }
          return httplib::Server::HandlerResponse::Unhandled;
        });
    s.Get(R"(/v1/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("path=" + req.target, "text/plain");
    });
    s.Post("/v1/stream", [](const httplib::Request& req, httplib::Response& res) {
      const std::string body = req.body;
      res.set_chunked_content_provider("text/event-stream", [body](size_t, httplib::DataSink& sink) {
        const std::string events = "data: " + body + "\n\ndata: [DONE]\n\n";
        sink.write(events.data(), events.size());
        sink.done();
        return true;
      });
    });
    s.Post(R"(/v1/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("body=" + req.body, "text/plain");
    });
  });
}

TEST(ServeProxyPool, ConsecutiveRequestsShareOneConnection) {
  Ports ports;
  std::mutex mu;
  std::vector<std::string> connection_headers;
  auto runner = echo_runner(ports, &connection_headers, &mu);
  FrontUnderTest front(runner->port());
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"GET", "/v1/models", "", "path=/v1/models"},
      {"POST", "/v1/chat/completions", R"({"n":1})", R"(body={"n":1})"},
      {"POST", "/v1/stream", "one", "data: one\n\ndata: [DONE]\n\n"},
      {"GET", "/v1/models?second", "", "path=/v1/models?second"},
      {"POST", "/v1/stream", "two", "data: two\n\ndata: [DONE]\n\n"},
      {"POST", "/v1/embeddings", std::string(100 * 1024, 'e'), "body=" + std::string(100 * 1024, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // A new client each time: only the front's side may keep the connection.
    auto client = front.client();
    auto res = c.method == "GET" ? client.Get(c.path, kKey) : client.Post(c.path, kKey, c.body, "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.answer);
  }
  EXPECT_EQ(ports.distinct(), 1u);
  std::lock_guard lock(mu);
  for (const std::string& value : connection_headers) EXPECT_NE(ascii_lower(value), "close");
}

// A runner stand-in on a raw socket that answers each request as the test's
// script says, so that it can close connections or misframe answers at will.
class ScriptedRunner {
 public:
  struct Request {
    int connection = 0;  // in the order of acceptance, from 0
    int index = 0;       // of the request on its connection, from 0
    std::string head;
    std::string body;
  };
  // The raw bytes to answer with (empty: none), and whether the connection
  // closes after them; no bytes always close it.
  struct Answer {
    Answer(std::string b, bool close = false) : bytes(std::move(b)), close_after(close) {}
    std::string bytes;
    bool close_after;
  };
  using Script = std::function<Answer(const Request&)>;

  explicit ScriptedRunner(Script script) : script_(std::move(script)) {
    listen_fd_ = testing::bind_loopback(port_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedRunner() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    close_open_connections();
    for (auto& t : serving_) t.join();
  }

  uint16_t port() const { return port_; }
  int connections() const { return accepted_.load(); }
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Closes every connection now, as a runner does with idle ones.
  void close_open_connections() {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Whether a connection is still open on this side.
  bool any_open() {
    std::lock_guard lock(mu_);
    return !open_.empty();
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int number = accepted_++;
      {
        std::lock_guard lock(mu_);
        open_.insert(fd);
      }
      serving_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  void serve(int fd, int number) {
    std::string buf;
    for (int index = 0;; ++index) {
      Request req;
      req.connection = number;
      req.index = index;
      if (!read_request(fd, buf, req)) break;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      const Answer answer = script_(req);
      if (answer.bytes.empty()) break;
      const std::string& out = answer.bytes;
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) break;
      if (answer.close_after) break;
    }
    std::lock_guard lock(mu_);
    open_.erase(fd);
    ::close(fd);
  }

  static bool read_request(int fd, std::string& buf, Request& req) {
    char tmp[4096];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    req.head = buf.substr(0, end + 4);
    buf.erase(0, end + 4);
    size_t length = 0;
    const std::string lower = ascii_lower(req.head);
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(lower.substr(at + 17));
    }
    while (buf.size() < length) {
      const ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    return true;
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> serving_;
  std::mutex mu_;
  std::set<int> open_;
  std::vector<Request> requests_;
};

std::string ok_answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// What the runner received, as "METHOD target|body".
std::string summary(const ScriptedRunner::Request& req) {
  return req.head.substr(0, req.head.find(" HTTP/1.1")) + "|" + req.body;
}

httplib::Result send_through(const FrontUnderTest& front, const std::string& method, const std::string& path,
                             const std::string& body) {
  auto client = front.client();
  return method == "GET" ? client.Get(path, kKey) : client.Post(path, kKey, body, "application/json");
}

// The runner may close an idle connection while it waits in the pool: the
// next request then goes out on a new connection. A request the runner read
// before its connection died (it may have run, and crashed the runner) is
// never sent again, answered or not: the client learns of the failure.
TEST(ServeProxyPool, AnIdleStaleConnectionIsReplacedButAReadRequestIsNeverSentTwice) {
  enum class Stale { WhileIdle, OnTheNextRequest, InsideTheHead, InsideTheBody };
  struct Case {
    std::string name;
    Stale stale;
    std::string method;
    std::string path;
    std::string body;
    int status;  // of the second request; 0 when its answer breaks off
    int connections;
    size_t requests;
  };
  const Case cases[] = {
      {"idle, GET", Stale::WhileIdle, "GET", "/v1/models", "", 200, 2, 2},
      {"idle, POST", Stale::WhileIdle, "POST", "/v1/chat/completions", R"({"messages":[]})", 200, 2, 2},
      {"read, then gone, GET", Stale::OnTheNextRequest, "GET", "/v1/models", "", 502, 1, 2},
      {"read, then gone, POST", Stale::OnTheNextRequest, "POST", "/v1/chat/completions", R"({"x":"y"})", 502,
       1, 2},
      {"inside the head", Stale::InsideTheHead, "POST", "/v1/chat/completions", R"({"z":1})", 502, 1, 2},
      {"inside the body", Stale::InsideTheBody, "POST", "/v1/chat/completions", R"({"z":2})", 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner([&](const ScriptedRunner::Request& req) -> ScriptedRunner::Answer {
      if (req.connection == 0 && req.index == 1) {
        switch (c.stale) {
          case Stale::OnTheNextRequest:
            return {""};
          case Stale::InsideTheHead:
            return {"HTTP/1.1 200 OK\r\nContent-Le", true};
          case Stale::InsideTheBody:
            return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true};
          case Stale::WhileIdle:
            break;
        }
      }
      return {ok_answer("answer " + std::to_string(req.connection) + "." + std::to_string(req.index) + " " +
                        summary(req))};
    });
    FrontUnderTest front(runner.port());
    auto first = send_through(front, c.method, c.path, c.body);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    if (c.stale == Stale::WhileIdle) {
      runner.close_open_connections();
      ASSERT_TRUE(testing::eventually([&] { return !runner.any_open(); }));
    }
    auto second = send_through(front, c.method, c.path, c.body);
    if (c.status == 0) {
      EXPECT_TRUE(!second || second->body.size() < 100);
    } else {
      ASSERT_TRUE(second) << httplib::to_string(second.error());
      EXPECT_EQ(second->status, c.status);
      if (c.status == 200) {
        EXPECT_EQ(second->body, "answer 1.0 " + c.method + " " + c.path + "|" + c.body);
      }
    }
    EXPECT_EQ(runner.connections(), c.connections);
    EXPECT_EQ(runner.requests().size(), c.requests);
  }
}

// Only an answer read to its end, with nothing after it, on a connection the
// runner keeps open, lets the connection carry the next request.
TEST(ServeProxyPool, OnlyCompleteKeepAliveAnswersLeaveTheConnectionForReuse) {
  struct Case {
    std::string name;
    std::string first_answer;
    std::string first_body;  // as the client gets it
    bool reused;
  };
  const Case cases[] = {
      {"length-framed", ok_answer("one"), "one", true},
      {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\n\r\n", "one", true},
      {"HTTP/1.0 asking to stay", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\none",
       "one", true},
      {"asks to close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\none", "one", false},
      {"asks to close among others",
       "HTTP/1.1 200 OK\r\nConnection: X-Trace, Close\r\nContent-Length: 3\r\n\r\none", "one", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\none", "one", false},
      {"an error that asks to close",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbad", "bad", false},
      // Bytes past the end of the answer would become the next one's.
      {"bytes after the answer", ok_answer("one") + ok_answer("stray"), "one", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner([&](const ScriptedRunner::Request& req) -> std::string {
      if (req.connection == 0 && req.index == 0) return c.first_answer;
      return ok_answer("second " + summary(req));
    });
    FrontUnderTest front(runner.port());
    auto first = send_through(front, "GET", "/v1/models", "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, c.first_body);
    auto second = send_through(front, "GET", "/v1/next", "");
    ASSERT_TRUE(second) << httplib::to_string(second.error());
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "second GET /v1/next|");
    EXPECT_EQ(runner.connections(), c.reused ? 1 : 2);
  }
}

// The pool itself: of its idle connections, one the runner closed, reset or
// sent unasked bytes on is closed when met, never handed out; an open one
// is, whatever lies above it.
TEST(ServeProxyPool, TakeSkipsConnectionsThePeerClosedResetOrWroteTo) {
  enum class Peer { Open, Closes, Resets, Writes };
  uint16_t port = 0;
  const int listener = testing::bind_loopback(port, 8);
  ASSERT_GE(listener, 0);
  const auto local_port = [](const platform::UniqueFd& fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  };
  // Newest last: take() looks at the newest first, so the open one is met last.
  const Peer peers[] = {Peer::Open, Peer::Closes, Peer::Writes, Peer::Resets};
  UpstreamPool pool;
  pool.use_port(port);
  std::vector<platform::UniqueFd> runner_side;
  uint16_t open_one = 0;
  for (const Peer peer : peers) {
    auto connected = platform::tcp_connect_loopback(port, std::chrono::seconds(5));
    ASSERT_TRUE(connected.has_value());
    platform::UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    switch (peer) {
      case Peer::Open:
        open_one = local_port(*connected);
        runner_side.push_back(std::move(accepted));
        break;
      case Peer::Closes:
        accepted.close();
        break;
      case Peer::Resets: {
        const linger abort{1, 0};
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        accepted.close();
        break;
      }
      case Peer::Writes:
        ASSERT_FALSE(platform::tcp_write_all(accepted, "HTTP/1.1 200 OK\r\n"));
        runner_side.push_back(std::move(accepted));
        break;
    }
    if (peer != Peer::Open) {
      // Wait until what the runner did has reached this side.
      pollfd p{connected->get(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    pool.give_back(port, std::move(*connected));
  }
  EXPECT_EQ(pool.idle_count(), 4u);
  auto taken = pool.take(port);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(local_port(*taken), open_one);
  EXPECT_EQ(pool.idle_count(), 0u);
  EXPECT_FALSE(pool.take(port).has_value());
  ::close(listener);
}

// A respawned runner listens on a new port; connections to the old one are
// dropped and never used again, even when the old port comes back.
TEST(ServeProxyPool, RespawnToANewPortDropsTheOldPortsConnections) {
  Ports ports_a;
  Ports ports_b;
  auto runner_a = echo_runner(ports_a);
  auto runner_b = echo_runner(ports_b);
  FrontUnderTest front(runner_a->port());
  for (int i = 0; i < 2; ++i) {
    auto res = send_through(front, "GET", "/v1/a", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "path=/v1/a");
  }
  EXPECT_EQ(ports_a.distinct(), 1u);
  const int first_connection = ports_a.last();

  front.runner->port = runner_b->port();
  auto res = send_through(front, "GET", "/v1/b", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "path=/v1/b");
  EXPECT_EQ(ports_b.distinct(), 1u);
  EXPECT_EQ(front.runner->connections->idle_count(), 1u);

  front.runner->port = runner_a->port();
  res = send_through(front, "GET", "/v1/a-again", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "path=/v1/a-again");
  EXPECT_EQ(ports_a.distinct(), 2u);
  EXPECT_NE(ports_a.last(), first_connection);
}

// A client that leaves in the middle of a streamed answer takes the runner
// connection down with it: the runner sees it close (and stops), and the
// next request gets its own answer on a new connection.
TEST(ServeProxyPool, StreamCutShortByTheClientClosesItsConnection) {
  Ports ports;
  std::atomic<bool> runner_saw_close{false};
  ServerThread runner([&](httplib::Server& s) {
    s.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
      ports.add(req.remote_port);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
          const std::string event = "data: " + std::to_string(i) + "\n\n";
          if (!sink.write(event.data(), event.size())) {
            runner_saw_close = true;
            return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sink.done();
        return true;
      });
    });
    s.Get("/v1/models",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("models", "text/plain"); });
  });
  FrontUnderTest front(runner.port());
  {
    auto client = front.client();
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/chat/completions";
    req.headers = kKey;
    req.body = R"({"stream":true})";
    req.set_header("Content-Type", "application/json");
    std::string received;
    req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
      received.append(d, n);
      return received.find("data: 2\n\n") == std::string::npos;
    };
    auto res = client.send(req);
    EXPECT_FALSE(res);
    EXPECT_NE(received.find("data: 2\n\n"), std::string::npos);
  }
  EXPECT_TRUE(testing::eventually([&] { return runner_saw_close.load(); }));
  EXPECT_EQ(front.runner->connections->idle_count(), 0u);
  const int stream_connection = ports.last();
  auto res = send_through(front, "GET", "/v1/models", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "models");
  EXPECT_NE(ports.last(), stream_connection);
}

}  // namespace
}  // namespace ardvex::serve
