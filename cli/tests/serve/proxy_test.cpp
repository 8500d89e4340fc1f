#include "serve/proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/tcp.hpp"
#include "serve/http/frame.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::FrontUnderTest;
using testing::ServerThread;

// What a stand-in runner saw of the requests that reached it (before bodies).
struct Seen {
  std::mutex mu;
  std::vector<httplib::Request> heads;
  size_t count() {
    std::lock_guard lock(mu);
    return heads.size();
  }
  httplib::Request last() {
    std::lock_guard lock(mu);
    return heads.back();
  }
};

std::unique_ptr<ServerThread> recording_runner(Seen& seen) {
  return std::make_unique<ServerThread>([&seen](httplib::Server& s) {
    s.set_payload_max_length(kDiarizeBodyLimit + 1);
    s.set_pre_routing_handler([&seen](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(seen.mu);
      seen.heads.push_back(req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get(R"(/v1/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Kept", "yes");
      res.set_header("X-Secret", "no");
      res.set_header("Connection", "X-Secret");
      res.set_content("path=" + req.target, "text/x-echo");
    });
    s.Post(R"(/v1/.*)",
           [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             size_t total = 0;
             if (req.is_multipart_form_data()) {
               std::string parts;
               reader(
                   [&](const httplib::FormData& f) {
                     parts += "[" + f.name + ":" + f.filename + "]";
                     return true;
                   },
                   [&](const char* d, size_t n) {
                     parts.append(d, n);
                     return true;
                   });
               res.set_content(parts, "text/plain");
               return;
             }
             reader([&](const char*, size_t n) {
               total += n;
               return true;
             });
             res.set_content(std::to_string(total), "text/plain");
           });
  });
}

// Writes a raw request and returns the whole raw answer.
std::string raw_exchange(uint16_t port, const std::string& request, bool half_close = false) {
  auto fd = platform::tcp_connect_loopback(port, std::chrono::seconds(5));
  if (!fd) return "<no connect>";
  (void)platform::tcp_write_all(*fd, request);
  if (half_close) platform::tcp_shutdown_write(*fd);
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = platform::tcp_read_some(*fd, buf, sizeof buf, std::chrono::seconds(30));
    if (!n || *n == 0) break;
    out.append(buf, *n);
    // Answers of this test end with their body; stop once the head says 413/200 and the body is in.
    if (out.find("\r\n\r\n") != std::string::npos && out.find("Connection: close") != std::string::npos &&
        out.size() > out.find("\r\n\r\n") + 4) {
      break;
    }
  }
  return out;
}

TEST(ServeProxy, AnnouncedBodiesOverThePathLimitAreRefusedBeforeTheRunner) {
  struct Case {
    std::string target;
    uint64_t length;
    bool refused;
  };
  const Case cases[] = {
      {"/v1/diarize", 536870912, false},        {"/v1/diarize", 536870913, true},
      {"/v1/chat/completions", 26214401, true}, {"/v1/chat/completions", 26214400, false},
      {"/v1/diarize?x=1", 536870912, false},    {"/v1/diarize/", 26214401, true},
      {"/v1/diarize", 536870912 + 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.length));
    Seen seen;
    auto runner = recording_runner(seen);
    FrontUnderTest front(runner->port());
    const std::string head = "POST " + c.target +
                             " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer test-key\r\n" +
                             "Content-Length: " + std::to_string(c.length) + "\r\n\r\n0123456789";
    if (c.refused) {
      const std::string answer = raw_exchange(front.server->port(), head);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
      const std::string limit = c.target == "/v1/diarize" ? "512 MiB" : "25 MiB";
      const std::string expected =
          R"({"error":{"message":"请求体过大（上限 )" + limit + R"x(）","type":"invalid_request_error"}})x";
      EXPECT_NE(answer.find(expected),
                std::string::npos)
          << answer;
      EXPECT_EQ(seen.count(), 0u);
    } else {
      // The head goes on at once; the body follows as it streams in.
      auto fd = platform::tcp_connect_loopback(front.server->port(), std::chrono::seconds(5));
      ASSERT_TRUE(fd.has_value());
      ASSERT_FALSE(platform::tcp_write_all(*fd, head));
      ASSERT_TRUE(testing::eventually([&] { return seen.count() == 1; }));
      EXPECT_EQ(seen.last().get_header_value("Content-Length"), std::to_string(c.length));
    }
  }
}

TEST(ServeProxy, ChunkedUploadPastTheLimitIsCutOffWith413) {
  Seen seen;
  auto runner = recording_runner(seen);
  FrontUnderTest front(runner->port());
  auto client = front.client();
  const std::string piece(1 << 20, 'x');
  size_t sent = 0;
  auto res = client.Post(
      "/v1/chat/completions", {{"Authorization", "Bearer test-key"}},
      [&](size_t, httplib::DataSink& sink) {
        if (sent > kDefaultBodyLimit) {
          sink.done();
          return true;
        }
        sent += piece.size();
        return sink.write(piece.data(), piece.size());
      },
      "application/octet-stream");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, R"({"error":{"message":"请求体过大（上限 25 MiB）","type":"invalid_request_error"}})");
}

TEST(ServeProxy, BrokenChunkedBodyIsTheClientsMistake) {
  Seen seen;
  auto runner = recording_runner(seen);
  FrontUnderTest front(runner->port());
  const std::string head =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer test-key\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string expected =
      nlohmann::json{
          {"error", {{"message", std::string(kBrokenRequestBodyText)}, {"type", "invalid_request_error"}}}}
          .dump();
  for (const std::string body : {"ZZ\r\nabc\r\n0\r\n\r\n", "5\r\n{\"a\":"}) {
    SCOPED_TRACE(body);
    const std::string answer = raw_exchange(front.server->port(), head + body, /*half_close=*/true);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
    EXPECT_NE(answer.find(expected), std::string::npos) << answer;
  }
  auto res = front.client().Post("/v1/chat/completions", {{"Authorization", "Bearer test-key"}}, "{}",
                                 "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(ServeProxy, HopByHopHeadersStopAtEachConnection) {
  Seen seen;
  auto runner = recording_runner(seen);
  FrontUnderTest front(runner->port());
  auto client = front.client();
  auto res = client.Get("/v1/models?x=1", httplib::Headers{{"Authorization", "Bearer test-key"},
                                                           {"Connection", "keep-alive, X-Trace"},
                                                           {"Keep-Alive", "timeout=5"},
                                                           {"X-Trace", "abc"},
                                                           {"Upgrade", "websocket"},
                                                           {"X-Other", "kept"},
                                                           {"Host", "localhost:8080"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "path=/v1/models?x=1");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/x-echo");
  EXPECT_EQ(res->get_header_value("X-Kept"), "yes");
  EXPECT_FALSE(res->has_header("X-Secret"));

  const httplib::Request got = seen.last();
  EXPECT_FALSE(got.has_header("X-Trace"));
  EXPECT_FALSE(got.has_header("Keep-Alive"));
  EXPECT_FALSE(got.has_header("Upgrade"));
  EXPECT_NE(got.get_header_value("Connection"), "keep-alive, X-Trace");
  EXPECT_EQ(got.get_header_value("X-Other"), "kept");
  EXPECT_EQ(got.get_header_value("Authorization"), "Bearer test-key");
  EXPECT_EQ(got.get_header_value("Host"), "127.0.0.1:" + std::to_string(runner->port()));
  EXPECT_EQ(got.target, "/v1/models?x=1");
}

// The runner answers a range request itself; the relay passes its part on
// as it is, never cutting it once more.
TEST(ServeProxy, RangeAnswersPassThroughUncut) {
  Seen seen;
  auto runner = recording_runner(seen);
  FrontUnderTest front(runner->port());
  auto res = front.client().Get(
      "/v1/models", httplib::Headers{{"Authorization", "Bearer test-key"}, {"Range", "bytes=2-5"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "th=/");
}

// The runner trusts the secret header alone, so the relay sets it itself and
// never passes on one that a client sent, on /v1 and admin relays alike.
TEST(ServeProxy, RunnerSecretComesFromTheFrontOnly) {
  std::mutex mu;
  httplib::Headers got;
  ServerThread runner([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      got = req.headers;
      res.set_content("{}", "application/json");
    });
  });
  FrontUnderTest front(runner.port(), "test-key", std::string(32, 'a'));
  struct Case {
    std::string path;
    httplib::Headers headers;
  };
  const std::string secret_header(kRunnerSecretHeader);
  const Case cases[] = {
      {"/v1/models", {{"Authorization", "Bearer test-key"}}},
      {"/v1/models", {{"Authorization", "Bearer test-key"}, {secret_header, "forged"}}},
      {"/v1/models", {{"Authorization", "Bearer test-key"}, {"x-ardvex-runner-secret", "forged"}}},
      {"/admin/sched", {{"x-admin-token", std::string(32, 'a')}, {secret_header, "forged"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = front.client().Get(c.path, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    std::lock_guard lock(mu);
    std::vector<std::string> values;
    for (const auto& [name, value] : got) {
      if (equals_ignore_ascii_case(name, secret_header)) values.push_back(value);
    }
    EXPECT_EQ(values, std::vector<std::string>{std::string(testing::kStandInRunnerSecret)});
  }
}

TEST(ServeProxy, BodiesPassThroughUntouched) {
  Seen seen;
  auto runner = recording_runner(seen);
  FrontUnderTest front(runner->port());
  auto client = front.client();
  {
    SCOPED_TRACE("length-framed");
    const std::string body(3 * 1024 * 1024 + 7, 'b');
    auto res = client.Post("/v1/embeddings", {{"x-api-key", "test-key"}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::to_string(body.size()));
  }
  {
    SCOPED_TRACE("multipart upload");
    httplib::UploadFormDataItems items = {{"file", "RIFF-audio-bytes", "a.wav", "audio/wav"},
                                          {"model", "m1", "", ""}};
    auto res = client.Post("/v1/audio/transcriptions", {{"x-api-key", "test-key"}}, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "[file:a.wav]RIFF-audio-bytes[model:]m1");
  }
}

TEST(ServeProxy, StreamedAnswerReachesTheClientPieceByPiece) {
  // The runner sends its second event only after the client has seen the
  // first: a relay that buffered would never deliver the first on its own.
  std::mutex mu;
  std::condition_variable cv;
  bool client_saw_first = false;
  bool released_by_client = false;
  ServerThread runner([&](httplib::Server& s) {
    s.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [&](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          const std::string first = "data: 1\n\n";
          return sink.write(first.data(), first.size());
        }
        {
          std::unique_lock lock(mu);
          released_by_client = cv.wait_for(lock, std::chrono::seconds(30), [&] { return client_saw_first; });
        }
        const std::string second = "data: 2\n\ndata: [DONE]\n\n";
        sink.write(second.data(), second.size());
        sink.done();
        return true;
      });
    });
  });
  FrontUnderTest front(runner.port());
  auto client = front.client();
  std::string received;
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/chat/completions";
  req.body = "{}";
  req.set_header("Content-Type", "application/json");
  req.set_header("Authorization", "Bearer test-key");
  std::string content_type;
  req.response_handler = [&](const httplib::Response& r) {
    content_type = r.get_header_value("Content-Type");
    return true;
  };
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    received.append(d, n);
    if (received.find("data: 1\n\n") != std::string::npos) {
      std::lock_guard lock(mu);
      client_saw_first = true;
      cv.notify_all();
    }
    return true;
  };
  auto res = client.send(req);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_TRUE(released_by_client);
  EXPECT_EQ(received, "data: 1\n\ndata: 2\n\ndata: [DONE]\n\n");
  EXPECT_EQ(content_type, "text/event-stream");
}

TEST(ServeProxy, UnreachableRunnerAnswers502ByEngineState) {
  struct Case {
    bool degraded;
    std::string code;
    std::string message_start;
  };
  const Case cases[] = {
      {false, "runner_restarting", "连接 runner 失败（可能正在重启）: Connection refused"},
      {true, "engine_degraded", std::string(kEngineDegradedText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testing::DeadPort dead;
    FrontUnderTest front(dead.port());
    front.runner->degraded = c.degraded;
    auto client = front.client();
    auto res =
        client.Post("/v1/chat/completions", {{"Authorization", "Bearer test-key"}}, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["error"]["type"], "server_error");
    EXPECT_TRUE(body["error"]["message"].get<std::string>().starts_with(c.message_start))
        << body["error"]["message"];
  }
}

// A listener that takes each request's head and closes without answering.
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = testing::bind_loopback(port_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[1024];
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        ++accepted;
        ::close(c);
      }
    });
  }
  ~ClosingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(ServeProxy, RunnerThatTakesTheRequestAndDiesGives502WithoutCode) {
  ClosingListener runner;
  FrontUnderTest front(runner.port());
  auto client = front.client();
  auto res = client.Get("/v1/models", httplib::Headers{{"Authorization", "Bearer test-key"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  const auto body = nlohmann::json::parse(res->body);
  EXPECT_FALSE(body["error"].contains("code")) << res->body;
  EXPECT_TRUE(body["error"]["message"].get<std::string>().starts_with("runner 未响应（可能正在重启）: "))
      << res->body;
  // A request that was sent is never sent again.
  EXPECT_EQ(runner.accepted.load(), 1);
}

}  // namespace
}  // namespace ardvex::serve
