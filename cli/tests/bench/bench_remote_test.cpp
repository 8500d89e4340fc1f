// The endpoint checks, the event-stream reading and one real streamed
// request against a local HTTP server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/bench/remote.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli::bench {
namespace {

TEST(BenchRemote, BaseUrlIsCheckedBeforeAnythingRuns) {
  struct Case {
    std::string given;
    std::optional<std::string> stored;  // none: refused
    std::string message_start;
  };
  const Case cases[] = {
      {"  http://127.0.0.1:8080/v1//  ", "http://127.0.0.1:8080/v1", ""},
      {"https://api.example.com/v1", "https://api.example.com/v1", ""},
      {"ftp://x/v1", std::nullopt, "--base-url 只接受 http:// 或 https:// 开头的地址（你给的是 ftp://x/v1）"},
      {"HTTP://x/v1", std::nullopt, "--base-url 只接受"},
      {"http://x/v1?sig=1", std::nullopt, "--base-url 不要带查询参数或锚点"},
      {"http://x/v1#top", std::nullopt, "--base-url 不要带查询参数或锚点"},
      {"http://user:pw@x/v1", std::nullopt, "--base-url 里不要带用户名密码"},
      {"http://x/v1/a@b", "http://x/v1/a@b", ""},
  };
  for (const Case& c : cases) {
    auto checked = check_base_url(c.given);
    if (c.stored) {
      ASSERT_TRUE(checked) << c.given << ": " << checked.error().message();
      EXPECT_EQ(*checked, *c.stored);
    } else {
      ASSERT_FALSE(checked) << c.given;
      EXPECT_TRUE(checked.error().message().starts_with(c.message_start)) << checked.error().message();
    }
  }
}

TEST(BenchRemote, KeyOverPlainHttpOnlyToThisMachineUnlessAllowed) {
  struct Case {
    std::string url;
    bool has_key;
    bool allow;
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1", true, false, true},
      {"http://127.3.4.5/v1", true, false, true},
      {"http://localhost:1/v1", true, false, true},
      {"http://[::1]:8080/v1", true, false, true},
      {"https://api.example.com/v1", true, false, true},
      {"http://192.168.1.2:8080/v1", false, false, true},
      {"http://192.168.1.2:8080/v1", true, false, false},
      {"http://api.example.com/v1", true, false, false},
      {"http://localhost.example.com/v1", true, false, false},
      {"http://api.example.com/v1", true, true, true},
  };
  for (const Case& c : cases) {
    auto checked = check_key_transport(c.url, c.has_key, c.allow);
    EXPECT_EQ(checked.has_value(), c.ok) << c.url;
  }
  EXPECT_EQ(check_key_transport("http://10.0.0.1:80/v1", true, false).error().message(),
            "--api-key 不会经明文 http:// 发往本机以外的 10.0.0.1——密钥会在网络上裸奔。请改用 https:// 地址；"
            "确认这条链路可信时加 --allow-insecure-key");
}

std::string chunk(std::string_view content, std::string_view finish = "null") {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(content) +
         "\"},\"finish_reason\":" + std::string(finish) + "}]}\n\n";
}

TEST(BenchRemote, StreamReadingFindsFirstTextUsageAndTheEnd) {
  SseBenchReader reader("http://h/v1");
  const std::string body =
      ": comment\n" + chunk("") + chunk("a") + chunk("b", "\"length\"") +
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\r\n\r\n"
      "data: [DONE]\n\n" +
      chunk("ignored after done");
  // Fed in pieces that cut lines apart.
  for (std::size_t at = 0; at < body.size(); at += 5) ASSERT_TRUE(reader.feed(body.substr(at, 5), 10 + at));
  auto reading = reader.finish("m", 900);
  ASSERT_TRUE(reading) << reading.error().message();
  ASSERT_TRUE(reading->ttft_ms);
  const std::size_t first_text_end = (": comment\n" + chunk("") + chunk("a")).size();
  EXPECT_GT(*reading->ttft_ms, 10u);
  EXPECT_LE(*reading->ttft_ms, 10 + first_text_end);
  EXPECT_EQ(reading->prompt_tokens, 7u);
  EXPECT_EQ(reading->completion_tokens, 3u);
  EXPECT_EQ(reading->total_ms, 900u);
}

TEST(BenchRemote, BrokenStreamsDoNotCount) {
  {
    SseBenchReader reader("http://h/v1");
    ASSERT_TRUE(reader.feed(chunk("a") + chunk("b"), 5));
    auto r = reader.finish("m", 10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("http://h/v1 的流式响应没有收尾标记")) << r.error().message();
  }
  {
    SseBenchReader reader("http://h/v1");
    ASSERT_TRUE(reader.feed("data: [DONE]\n\n", 5));
    auto r = reader.finish("qwen", 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "http://h/v1 一个字都没返回——检查模型名 `qwen` 在那边是否存在（它与本机的模型名多半不同）");
  }
  {
    // A finish reason without "[DONE]" counts; the last event needs no blank line.
    SseBenchReader reader("http://h/v1");
    ASSERT_TRUE(
        reader.feed(chunk("a") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}", 5));
    EXPECT_TRUE(reader.finish("m", 10));
  }
  {
    SseBenchReader reader("http://h/v1");
    auto r = reader.feed(std::string(kMaxSseLine + 1, 'x'), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "http://h/v1 的流式响应里出现超过 1024KB 仍未换行的一行——这不像是正常的 OpenAI 兼容输出");
  }
  {
    SseBenchReader reader("http://h/v1");
    const std::string half = "data: " + std::string(kMaxSseLine / 2 + 10, 'x') + "\n";
    auto r = reader.feed(half + half, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().find("超过 1024KB 的单个事件") != std::string::npos);
  }
}

TEST(BenchRemote, OneRepetitionAgainstARealServer) {
  nlohmann::json seen_body;
  std::string seen_auth;
  serve::testing::ServerThread server([&](httplib::Server& s) {
    s.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
      seen_body = nlohmann::json::parse(req.body);
      seen_auth = req.get_header_value("Authorization");
      res.set_content(
          chunk("hi") + chunk("!", "\"stop\"") +
              "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":2}}\n\n"
              "data: [DONE]\n\n",
          "text/event-stream");
    });
    s.Post("/bad/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(400, 'e'), "text/plain");
    });
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto reading = run_remote_repetition({base + "/v1", "tiny", "甲、hello", 128, "sk-test"});
  ASSERT_TRUE(reading) << reading.error().message();
  EXPECT_EQ(reading->prompt_tokens, 12u);
  EXPECT_EQ(reading->completion_tokens, 2u);
  EXPECT_EQ(seen_auth, "Bearer sk-test");
  EXPECT_EQ(seen_body["model"], "tiny");
  EXPECT_EQ(seen_body["messages"][0]["content"], "甲、hello");
  EXPECT_EQ(seen_body["max_tokens"], 128);
  EXPECT_EQ(seen_body["stream"], true);
  EXPECT_EQ(seen_body["stream_options"]["include_usage"], true);
  EXPECT_EQ(seen_body["temperature"], 0.0);

  auto failed = run_remote_repetition({base + "/bad", "tiny", "p", 8, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), base + "/bad 返回 404：" + std::string(300, 'e'));

  serve::testing::DeadPort dead;
  const std::string closed = "http://127.0.0.1:" + std::to_string(dead.port()) + "/v1";
  auto refused = run_remote_repetition({closed, "tiny", "p", 8, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("连不上 " + closed + "：")) << refused.error().message();
}

}  // namespace
}  // namespace ardvex::cli::bench
