// A burst of long streamed chats at a freshly started `ardvex serve`: the
// front keeps answering its own routes while every chat is relayed, and
// every chat is answered or refused in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServeProcess;

// Reads until the server closes or `limit` passes.
std::string read_until_closed(const platform::UniqueFd& fd, std::chrono::milliseconds limit) {
  std::string out;
  char buf[16384];
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    auto n = platform::tcp_read_some(fd, buf, sizeof buf, left);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string streamed_chat_request(const std::string& model, int max_tokens) {
  const nlohmann::json body = {{"model", model},
                               {"messages", {{{"role", "user"}, {"content", "Hello"}}}},
                               {"max_tokens", max_tokens},
                               {"temperature", 0},
                               {"stream", true}};
  const std::string text = body.dump();
  return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Authorization: Bearer " +
         std::string(fallback_api_key()) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
         text;
}

// The time one GET of `path` takes on a new connection, or nothing when it
// failed or took longer than `limit`.
std::optional<std::chrono::milliseconds> timed_get(uint16_t port, const std::string& path,
                                                   const std::string& headers,
                                                   std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  auto fd = platform::tcp_connect_loopback(port, limit);
  if (!fd) return std::nullopt;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
  if (platform::tcp_write_all(*fd, request)) return std::nullopt;
  const std::string answer = read_until_closed(*fd, limit);
  if (!answer.starts_with("HTTP/1.1 200")) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// A chat is answered (a stream to its end) or refused with a JSON error.
bool answered_or_refused(const std::string& answer) {
  if (answer.starts_with("HTTP/1.1 200")) return answer.find("data: [DONE]") != std::string::npos;
  const bool busy = answer.starts_with("HTTP/1.1 503") || answer.starts_with("HTTP/1.1 429");
  return busy && answer.find("\"error\"") != std::string::npos;
}

TEST(ServeFrontBurstProcess, HealthAndStatusAnswerAtOnceDuringABurstOfLongChats) {
  ardvex::testing::TempHome home;
  // Two inference threads, as on a small CI machine: on a large one, all
  // cores spinning would only measure how busy the machine is.
  const ardvex::testing::EnvSetting threads("ARDVEX_INFERENCE_THREADS", "2");
  const std::string model = (ardvex::testing::test_models_dir() / "tiny-qwen2-endless.gguf").string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();

  constexpr int kChats = 32;
  // Long enough that the chats, served one after another by the runner,
  // are still going after many health reads.
  const std::string request = streamed_chat_request(model, 96);
  std::vector<platform::UniqueFd> chats;
  for (int i = 0; i < kChats; ++i) {
    auto fd = platform::tcp_connect_loopback(serve.port(), 5s);
    ASSERT_TRUE(fd.has_value());
    chats.push_back(std::move(*fd));
  }
  // All at once: the heads reach the front in one go.
  for (const auto& fd : chats) ASSERT_FALSE(platform::tcp_write_all(fd, request));

  std::vector<std::string> answers(kChats);
  std::atomic<int> finished{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kChats; ++i) {
    readers.emplace_back([&, i] {
      answers[static_cast<size_t>(i)] = read_until_closed(chats[static_cast<size_t>(i)], 300s);
      ++finished;
    });
  }

  // A read that queued behind the chats would wait for one of them to end,
  // every time; one that does not is answered between two chat endings but
  // by chance. Judged against the chats' own pace, this holds at any speed
  // of the machine: a busy machine slows the chats as much as the reads.
  const std::string token = "x-admin-token: " + serve.info().token + "\r\n";
  struct Read {
    std::string path;
    std::optional<std::chrono::milliseconds> took;
    bool a_chat_ended_meanwhile = false;
  };
  std::vector<Read> reads;
  auto next = Clock::now();
  while (finished.load() < kChats) {
    // Mostly the front's own /health; every fifth read the status, which
    // the runner answers besides its chats.
    const bool status = reads.size() % 5 == 4;
    const std::string path = status ? "/admin/status" : "/health";
    const int ended_before = finished.load();
    const auto took = timed_get(serve.port(), path, status ? token : "", 120s);
    reads.push_back({path, took, finished.load() > ended_before});
    next += 50ms;
    std::this_thread::sleep_until(next);
  }
  for (auto& reader : readers) reader.join();

  ASSERT_GE(reads.size(), 20u) << "the burst ended before enough reads were made";
  size_t waited = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i) + " of " + reads[i].path);
    ASSERT_TRUE(reads[i].took.has_value()) << "no answer";
    if (reads[i].a_chat_ended_meanwhile) ++waited;
  }
  EXPECT_LE(waited * 2, reads.size())
      << waited << " of " << reads.size() << " reads saw a chat end before their answer";
  for (int i = 0; i < kChats; ++i) {
    const auto& answer = answers[static_cast<size_t>(i)];
    EXPECT_TRUE(answered_or_refused(answer)) << "chat " << i << ": " << answer.substr(0, 400);
  }
}

// One streamed chat on a new connection, answered to its end.
bool chat_is_answered(uint16_t port, const std::string& request) {
  auto fd = platform::tcp_connect_loopback(port, 5s);
  if (!fd || platform::tcp_write_all(*fd, request)) return false;
  const std::string answer = read_until_closed(*fd, 60s);
  return answer.starts_with("HTTP/1.1 200") && answer.find("data: [DONE]") != std::string::npos;
}

// `count` connections that send `request` all at once, and what each was
// answered; empty when a connection could not be opened.
std::vector<std::string> burst_of_chats(uint16_t port, const std::string& request, int count) {
  std::vector<platform::UniqueFd> chats;
  for (int i = 0; i < count; ++i) {
    auto fd = platform::tcp_connect_loopback(port, 5s);
    if (!fd) return {};
    chats.push_back(std::move(*fd));
  }
  for (const auto& fd : chats) (void)platform::tcp_write_all(fd, request);
  std::vector<std::string> answers(chats.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < chats.size(); ++i)
    readers.emplace_back([&, i] { answers[i] = read_until_closed(chats[i], 300s); });
  for (auto& t : readers) t.join();
  return answers;
}

// Under an address-space cap a burst of streamed chats asks for more
// connection threads than the system gives (each thread's stack and its
// allocator arena take address space): a thread that cannot be started costs
// its connection a refusal, never the server.
TEST(ServeFrontBurstProcess, ABurstUnderAnAddressSpaceCapIsAnsweredOrRefusedAndTheServerLives) {
  ardvex::testing::TempHome home;
  const ardvex::testing::EnvSetting threads("ARDVEX_INFERENCE_THREADS", "2");
  const std::string model = ardvex::testing::tiny_chat_model().string();
  ServeProcess serve(home.path(), 0, model, 4'000'000'000);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();

  constexpr int kChats = 64;
  const std::string request = streamed_chat_request(model, 8);
  const std::vector<std::string> answers = burst_of_chats(serve.port(), request, kChats);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kChats));

  for (int i = 0; i < kChats; ++i) {
    const std::string& answer = answers[static_cast<size_t>(i)];
    SCOPED_TRACE(i);
    // A connection closed without a word is a refusal too, and so is an
    // error in words (a context that finds no room is a 500).
    const bool in_words = answer.starts_with("HTTP/1.1 5") && answer.find("\"error\"") != std::string::npos;
    EXPECT_TRUE(answer.empty() || in_words || answered_or_refused(answer)) << answer.substr(0, 400);
    if (answer.starts_with("HTTP/1.1 503") && answer.find("Retry-After:") == std::string::npos)
      ADD_FAILURE() << "a refusal without Retry-After: " << answer.substr(0, 400);
  }
  auto ended = serve.child().try_wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value()) << "the server ended: " << serve.stderr_text().substr(0, 4000);
  // Once the burst is over, a chat is answered again.
  EXPECT_TRUE(testing::eventually([&] { return chat_is_answered(serve.port(), request); }, 120s))
      << serve.stderr_text().substr(0, 4000);
}

// The front itself held to a little more address space than it uses (its
// runner keeps its own): few more connection threads can start, so most of
// a burst meets a thread that cannot be had, and each of those is a 503
// with Retry-After while the others are answered and the front lives on.
TEST(ServeFrontBurstProcess, ConnectionsWhoseThreadCannotStartAreRefusedAndTheFrontKeepsServing) {
  ardvex::testing::TempHome home;
  const ardvex::testing::EnvSetting threads("ARDVEX_INFERENCE_THREADS", "2");
  const std::string model = ardvex::testing::tiny_chat_model().string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string request = streamed_chat_request(model, 8);
  const auto chat_answers = [&] { return chat_is_answered(serve.port(), request); };
  ASSERT_TRUE(chat_answers()) << serve.stderr_text();

  std::ifstream status("/proc/" + std::to_string(serve.pid()) + "/status");
  std::string line;
  uint64_t used_kb = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) used_kb = std::stoull(line.substr(7));
  ASSERT_GT(used_kb, 0u);
  // Room for a few 8 MiB thread stacks beyond what the front holds now.
  const std::string cap = std::to_string((used_kb + 40 * 1024) * 1024);
  const auto limited = ardvex::testing::run_child("/usr/bin/prlimit",
                                                  {"--pid", std::to_string(serve.pid()), "--as=" + cap});
  ASSERT_EQ(limited.status, 0) << limited.err;

  constexpr int kChats = 64;
  const std::vector<std::string> answers = burst_of_chats(serve.port(), request, kChats);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kChats));

  int refused = 0;
  for (int i = 0; i < kChats; ++i) {
    const std::string& answer = answers[static_cast<size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_TRUE(answered_or_refused(answer)) << answer.substr(0, 400);
    if (!answer.starts_with("HTTP/1.1 503")) continue;
    ++refused;
    EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer.substr(0, 400);
  }
  EXPECT_GT(refused, 0) << "every connection got its thread: the cap did not bite";
  auto ended = serve.child().try_wait();
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->has_value()) << "the front ended: " << serve.stderr_text().substr(0, 4000);
  EXPECT_TRUE(testing::eventually(chat_answers, 120s)) << serve.stderr_text().substr(0, 4000);
}

}  // namespace
}  // namespace ardvex::serve
