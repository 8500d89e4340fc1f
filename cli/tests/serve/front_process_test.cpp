#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/health_probe.hpp"
#include "serve/mod.hpp"
#include "serve/runner/handle.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

using testing::eventually;
using testing::ServeProcess;

httplib::Client client_for(uint16_t port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(30));
  return c;
}

std::optional<pid_t> only_child(const ServeProcess& serve) {
  const auto kids = serve.children();
  if (kids.size() != 1) return std::nullopt;
  return kids.front();
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// The runner answers through the front again (the front's own /health does not prove that).
bool runner_answers(uint16_t port, const std::string& token) {
  auto res = client_for(port).Get("/admin/sched", httplib::Headers{{"x-admin-token", token}});
  return res && res->status == 200;
}

// The runner that replaces `runner` once it answers through the front again.
std::optional<pid_t> replacement_of(const ServeProcess& serve, pid_t runner) {
  std::optional<pid_t> next;
  const bool replaced = eventually([&] {
    next = only_child(serve);
    return next && *next != runner && runner_answers(serve.port(), serve.info().token);
  });
  return replaced ? next : std::nullopt;
}

class ServeFrontProcess : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home;
};

TEST_F(ServeFrontProcess, ServesHealthPublishesItselfAndRefusesASecondStart) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  auto res = client_for(serve.port()).Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"service":"ardvex","status":"ok"})");

  const auto pid_path = home.data_root() / "serve.pid";
  struct stat st {};
  ASSERT_EQ(::stat(pid_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(serve.info().token.size(), 32u);
  EXPECT_TRUE(std::all_of(serve.info().token.begin(), serve.info().token.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  const auto endpoint =
      nlohmann::json::parse(platform::read_whole_file(home.data_root() / "endpoint.json").value());
  EXPECT_EQ(endpoint["base_url"], "http://127.0.0.1:" + std::to_string(serve.port()));
  EXPECT_EQ(endpoint["api_key"], std::string(fallback_api_key()));

  const std::string before = platform::read_whole_file(pid_path).value();
  ServeProcess second(home.path());
  EXPECT_EQ(second.child().wait(), 1);
  EXPECT_NE(second.stderr_text().find("Error: " + already_running_message(serve.port())), std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(platform::read_whole_file(pid_path).value(), before);
  EXPECT_TRUE(probe_serve_port_control(serve.port()));
}

TEST_F(ServeFrontProcess, StopsCleanlyOnInterruptAndOnAdminShutdown) {
  for (bool by_admin : {false, true}) {
    SCOPED_TRACE(by_admin ? "admin shutdown" : "SIGINT");
    ServeProcess serve(home.path());
    ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
    const auto runner = only_child(serve);
    ASSERT_TRUE(runner.has_value());
    if (by_admin) {
      auto res =
          client_for(serve.port()).Post("/admin/shutdown", {{"x-admin-token", serve.info().token}}, "", "");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, R"({"ok":true})");
    } else {
      ::kill(serve.pid(), SIGINT);
    }
    EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(home.data_root() / "serve.pid"));
    EXPECT_FALSE(std::filesystem::exists(home.data_root() / "endpoint.json"));
    EXPECT_TRUE(eventually([&] { return process_gone(*runner); }));
  }
}

TEST_F(ServeFrontProcess, RunnerRouteLimitsApplyBehindTheFront) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  // A body passes the front's 25 MiB but not the runner's limit of a route
  // that takes none; the 413 names the route's limit.
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  httplib::Request get;
  get.method = "GET";
  get.path = "/v1/models";
  get.headers = key;
  get.body = std::string(1024, 'a');
  get.set_header("Content-Type", "application/json");
  auto res = client_for(serve.port()).send(get);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_NE(res->body.find("请求体过大（该路由不接受请求体）"), std::string::npos) << res->body;
  auto head = client_for(serve.port()).Head("/v1/no-such-route", key);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
}

// The most memory the process ever held, from its status file (bytes).
uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A long 16 kHz mono WAV upload whose samples are silence, made as it is sent.
struct LongRecordingUpload {
  static constexpr std::string_view kBoundary = "ardvex-long-recording";
  uint64_t samples_bytes;
  std::string head;
  std::string tail;

  explicit LongRecordingUpload(uint64_t bytes) : samples_bytes(bytes) {
    const auto le32 = [](uint32_t v) {
      return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    const std::string wav = "RIFF" + le32(static_cast<uint32_t>(36 + bytes)) + "WAVEfmt " + le32(16) +
                            std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                            std::string("\x02\x00\x10\x00", 4) + "data" + le32(static_cast<uint32_t>(bytes));
    const std::string b(kBoundary);
    head = "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nno-such-diarizer\r\n--" + b +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"long.wav\"\r\n"
           "Content-Type: audio/wav\r\n\r\n" +
           wav;
    tail = "\r\n--" + b + "--\r\n";
  }
  uint64_t size() const { return head.size() + samples_bytes + tail.size(); }
  // Writes the bytes from `offset` on, at most `length`.
  bool provide(size_t offset, size_t length, httplib::DataSink& sink) const {
    static const std::string silence(1 << 20, '\0');
    std::string_view piece;
    if (offset < head.size()) {
      piece = std::string_view(head).substr(offset);
    } else if (offset < head.size() + samples_bytes) {
      piece = std::string_view(silence).substr(
          0, std::min<uint64_t>(silence.size(), head.size() + samples_bytes - offset));
    } else {
      piece = std::string_view(tail).substr(offset - head.size() - samples_bytes);
    }
    piece = piece.substr(0, std::min(piece.size(), length));
    return sink.write(piece.data(), piece.size());
  }
};

// Long recordings sent at once never take the runner past its upload budget
// (1 GiB); each is answered, those that do not fit with 503 and a retry hint.
TEST_F(ServeFrontProcess, LongRecordingsAtOnceStayWithinTheUploadBudget) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto runner = only_child(serve);
  ASSERT_TRUE(runner.has_value());
  const uint64_t before = peak_resident_bytes(*runner);
  const LongRecordingUpload upload(300'000'000);  // about 2.6 hours
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  std::vector<httplib::Result> answers(4);
  std::vector<std::thread> clients;
  for (auto& answer : answers) {
    clients.emplace_back([&] {
      auto client = client_for(serve.port());
      client.set_write_timeout(std::chrono::seconds(60));
      client.set_read_timeout(std::chrono::seconds(60));
      answer = client.Post(
          "/v1/diarize", key, upload.size(),
          [&](size_t offset, size_t length, httplib::DataSink& sink) {
            return upload.provide(offset, length, sink);
          },
          "multipart/form-data; boundary=" + std::string(LongRecordingUpload::kBoundary));
    });
  }
  for (auto& t : clients) t.join();
  int refused = 0;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    if (answer->status == 503) {
      ++refused;
      EXPECT_EQ(answer->get_header_value("Retry-After"), "10");
      continue;
    }
    EXPECT_EQ(answer->status, 400) << answer->body;
    EXPECT_NE(answer->body.find("diarization_unsupported"), std::string::npos) << answer->body;
  }
  EXPECT_GE(refused, 1);
  const uint64_t grown = peak_resident_bytes(*runner) - before;
  EXPECT_LT(grown, uint64_t{1} << 30) << "runner peak grew by " << grown / 1000000 << " MB";
}

// A per-model settings database that is not a database: the engine serves
// on the factory parameters, the log names the file, and the file is left
// as it was for the user to inspect.
TEST_F(ServeFrontProcess, ADamagedSettingsDatabaseIsNamedInTheLog) {
  const auto profile = resolve_active_profile_dir();
  ASSERT_TRUE(profile) << profile.error().context;
  const std::filesystem::path db = *profile / "ardvex.sqlite";
  std::filesystem::create_directories(db.parent_path());
  std::string noise(4096, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(db, std::ios::binary) << noise;

  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string warning = "打开每模型参数库失败，本会话不应用用户覆盖（用 catalog 出厂默认）: ";
  ASSERT_TRUE(eventually([&] { return serve.stderr_text().find(warning) != std::string::npos; }))
      << serve.stderr_text();
  const std::string log = serve.stderr_text();
  const std::string line =
      log.substr(log.find(warning), log.find('\n', log.find(warning)) - log.find(warning));
  EXPECT_NE(line.find(db.string()), std::string::npos) << line;
  EXPECT_EQ(platform::read_whole_file(db).value(), noise) << "the damaged file is kept";
}

TEST_F(ServeFrontProcess, KilledRunnerIsReplacedWhileTheFrontStaysUp) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto first = only_child(serve);
  ASSERT_TRUE(first.has_value());
  ::kill(*first, SIGKILL);
  EXPECT_TRUE(probe_serve_port_control(serve.port()));
  ASSERT_TRUE(eventually([&] {
    const auto now = only_child(serve);
    return now && *now != *first && runner_answers(serve.port(), serve.info().token);
  })) << serve.stderr_text();
  EXPECT_NE(serve.stderr_text().find("runner 已 respawn"), std::string::npos);
}

// Processor time a process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Established loopback connections whose local end is `port`.
int established_on(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const auto colon = local.find(':');
    if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
        state == "01")
      ++count;
  }
  return count;
}

// The runner's inference port, as its ready line in the log names it.
std::optional<uint16_t> runner_port(const ServeProcess& serve) {
  const std::string text = serve.stderr_text();
  const std::string mark = "回环监听推理端口 port=";
  const auto at = text.rfind(mark);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<uint16_t>(std::stoul(text.substr(at + mark.size())));
}

// A request the runner read before it died may be what killed it: it is
// never sent again, even over a kept-alive connection. The client learns
// that the runner did not answer, not that it was restarting.
TEST_F(ServeFrontProcess, ARequestTheRunnerReadBeforeItDiedIsNotSentAgain) {
  const std::filesystem::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-endless.gguf";
  ServeProcess serve(home.path(), 0, model.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto runner = only_child(serve);
  ASSERT_TRUE(runner.has_value());
  const httplib::Headers key{{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  const auto chat = [&](int max_tokens) {
    auto c = client_for(serve.port());
    c.set_read_timeout(std::chrono::seconds(120));
    const nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", "hi"}}}},
                                 {"max_tokens", max_tokens},
                                 {"temperature", 0}};
    return c.Post("/v1/chat/completions", key, body.dump(), "application/json");
  };
  // Leaves a connection to the runner kept alive for the next request.
  auto warm = chat(2);
  ASSERT_TRUE(warm);
  ASSERT_EQ(warm->status, 200) << warm->body;
  const auto port = runner_port(serve);
  ASSERT_TRUE(port.has_value()) << serve.stderr_text();
  ASSERT_TRUE(eventually([&] { return established_on(*port) == 1; })) << "no connection kept alive";

  const long idle = cpu_ticks(*runner);
  httplib::Result long_one;
  std::thread sender([&] { long_one = chat(100000); });
  // The runner is generating once it burns processor time on the request.
  const bool generating = eventually([&] { return cpu_ticks(*runner) > idle + 20; });
  ::kill(*runner, SIGKILL);
  sender.join();
  ASSERT_TRUE(generating) << serve.stderr_text();
  ASSERT_TRUE(long_one) << httplib::to_string(long_one.error());
  EXPECT_EQ(long_one->status, 502) << long_one->body;
  const auto error = nlohmann::json::parse(long_one->body)["error"];
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("runner 未响应（可能正在重启）"))
      << long_one->body;
  EXPECT_FALSE(error.contains("code")) << long_one->body;
  // The engine comes back for the next request.
  ASSERT_TRUE(replacement_of(serve, *runner).has_value()) << serve.stderr_text();
}

TEST_F(ServeFrontProcess, RunnersThatKeepDyingDegradeTheEngine) {
  // The pause before each respawn after the fifth death is 0.75 s, not 3 s.
  const ardvex::testing::EnvSetting shorter(kServeTimeScaleEnv, "0.25");
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string key(fallback_api_key());
  pid_t previous = 0;
  for (int death = 1; death <= 6; ++death) {
    SCOPED_TRACE(death);
    std::optional<pid_t> runner;
    ASSERT_TRUE(eventually([&] {
      runner = only_child(serve);
      return runner && *runner != previous;
    })) << serve.stderr_text();
    ::kill(*runner, SIGKILL);
    previous = *runner;
  }
  // The sixth death within a minute: requests that find no runner say so.
  // Any runner that comes back meanwhile is killed too, so one is missing
  // whenever the request is made.
  ASSERT_TRUE(eventually([&] {
    for (pid_t runner : serve.children()) ::kill(runner, SIGKILL);
    auto res =
        client_for(serve.port()).Get("/v1/models", httplib::Headers{{"Authorization", "Bearer " + key}});
    if (!res || res->status != 502) return false;
    return nlohmann::json::parse(res->body)["error"]["code"] == "engine_degraded";
  })) << serve.stderr_text();
  // Between respawns the status still answers, as a degraded engine.
  for (pid_t runner : serve.children()) ::kill(runner, SIGKILL);
  auto between =
      client_for(serve.port()).Get("/admin/status", httplib::Headers{{"x-admin-token", serve.info().token}});
  ASSERT_TRUE(between) << httplib::to_string(between.error());
  EXPECT_EQ(between->status, 200) << between->body;
  EXPECT_EQ(nlohmann::json::parse(between->body)["degraded"], true) << between->body;
  // Once a runner is back, the status reports the degraded engine.
  ASSERT_TRUE(eventually([&] {
    auto res = client_for(serve.port())
                   .Get("/admin/status", httplib::Headers{{"x-admin-token", serve.info().token}});
    return res && res->status == 200 && nlohmann::json::parse(res->body)["degraded"] == true;
  })) << serve.stderr_text();
  EXPECT_NE(serve.stderr_text().find("s 内反复不可用（崩溃或楔死）6 次"), std::string::npos);
}

TEST_F(ServeFrontProcess, StoppedRunnerIsJudgedWedgedAndReplaced) {
  // Fifteen probes without an answer judge it wedged: at a quarter of their
  // usual pause and limits.
  const ardvex::testing::EnvSetting shorter(kServeTimeScaleEnv, "0.25");
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto stuck = only_child(serve);
  ASSERT_TRUE(stuck.has_value());
  ::kill(*stuck, SIGSTOP);
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = only_child(serve);
        return process_gone(*stuck) && now && *now != *stuck &&
               runner_answers(serve.port(), serve.info().token);
      },
      std::chrono::seconds(90)))
      << serve.stderr_text();
  EXPECT_NE(serve.stderr_text().find("判定楔死"), std::string::npos);
}

// The runner's port refuses everyone but the front. The shared secret goes
// to the runner through its start environment only: not on a command line,
// not into serve.pid, endpoint.json or the logs; a respawned runner gets the
// same one, so the front reaches it at once.
TEST_F(ServeFrontProcess, RunnerPortAnswersOnlyTheFront) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto first = only_child(serve);
  ASSERT_TRUE(first.has_value());
  const auto secret = ServeProcess::start_environment_value(*first, kRunnerSecretEnv);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->size(), 32u);
  EXPECT_FALSE(ServeProcess::start_environment_value(serve.pid(), kRunnerSecretEnv).has_value());

  const auto runner_port = serve.latest_runner_port();
  ASSERT_TRUE(runner_port.has_value()) << serve.stderr_text();
  httplib::Client direct("127.0.0.1", *runner_port);
  auto refused = direct.Get("/v1/models");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_NE(refused->body.find(std::string(kRunnerSecretRefusedText)), std::string::npos);
  auto admitted = direct.Get("/v1/models", httplib::Headers{{std::string(kRunnerSecretHeader), *secret}});
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  auto relayed = client_for(serve.port()).Get("/v1/models", key);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->status, 200);

  ::kill(*first, SIGKILL);
  const auto second = replacement_of(serve, *first);
  ASSERT_TRUE(second.has_value()) << serve.stderr_text();
  EXPECT_EQ(ServeProcess::start_environment_value(*second, kRunnerSecretEnv), secret);
  auto after = client_for(serve.port()).Get("/v1/models", key);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);

  std::vector<std::pair<std::string, std::string>> places = {
      {"serve stderr", serve.stderr_text()},
      {"serve.pid", platform::read_whole_file(home.data_root() / "serve.pid").value_or("")},
      {"endpoint.json", platform::read_whole_file(home.data_root() / "endpoint.json").value_or("")},
  };
  for (pid_t pid : {serve.pid(), *first, *second}) {
    std::string line;
    for (const auto& arg : ServeProcess::command_line(pid)) line += arg + " ";
    places.emplace_back("command line of " + std::to_string(pid), line);
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home.data_root() / "logs", ec)) {
    places.emplace_back(entry.path().string(), platform::read_whole_file(entry.path()).value_or(""));
  }
  for (const auto& [place, text] : places) {
    SCOPED_TRACE(place);
    EXPECT_EQ(text.find(*secret), std::string::npos);
  }
}

TEST_F(ServeFrontProcess, ReplacementGetsTheStartModelOnlyAfterALoneDeath) {
  ServeProcess serve(home.path(), 0, "tiny:q4");
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto args_of = [](pid_t pid) {
    auto args = ServeProcess::command_line(pid);
    return std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end());
  };
  const std::vector<std::string> with_model = {"__runner", "--model", "tiny:q4"};
  const std::vector<std::string> without_model = {"__runner"};
  const std::vector<std::vector<std::string>> expected = {with_model, with_model, without_model,
                                                          without_model};
  pid_t previous = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    std::optional<pid_t> runner;
    ASSERT_TRUE(eventually([&] {
      runner = only_child(serve);
      return runner && *runner != previous && runner_answers(serve.port(), serve.info().token);
    })) << serve.stderr_text();
    EXPECT_EQ(args_of(*runner), expected[i]);
    if (i + 1 < expected.size()) ::kill(*runner, SIGKILL);
    previous = *runner;
  }
}

// A load after a sleep sets the model a replacement runner starts with, in
// every round: a successful load outweighs the deaths before it.
TEST_F(ServeFrontProcess, ReplacementAfterSleepAndLoadStartsWithTheLoadedModel) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  const std::string model = ardvex::testing::tiny_chat_model().string();
  ServeProcess serve(home.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const httplib::Headers token = {{"x-admin-token", serve.info().token}};
  auto client = client_for(serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  const std::string chat = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":2})";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Clients often send an empty object with a POST that takes no body.
    auto slept = client.Post("/admin/sleep", token, "{}", "application/json");
    ASSERT_TRUE(slept);
    ASSERT_EQ(slept->status, 200) << slept->body;
    auto loaded =
        client.Post("/admin/load", token, nlohmann::json{{"model", model}}.dump(), "application/json");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->status, 200) << loaded->body;

    const auto first = only_child(serve);
    ASSERT_TRUE(first.has_value());
    ::kill(*first, SIGKILL);
    const auto second = replacement_of(serve, *first);
    ASSERT_TRUE(second.has_value()) << serve.stderr_text();
    const auto args = ServeProcess::command_line(*second);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
              (std::vector<std::string>{"__runner", "--model", model}));
    // The replacement preloads it: a request that names no model is served.
    auto res = client.Post("/v1/chat/completions", key, chat, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
}

TEST_F(ServeFrontProcess, ConfigurationDecidesKeyExposureAndEndpoint) {
  struct Case {
    std::string name;
    std::string config;  // config.toml text; empty: no file
    std::string accepted_key;
    std::string refused_key;
    bool endpoint;
    std::string listen_text;
    std::vector<std::string> warnings;
  };
  const std::string fallback(fallback_api_key());
  const std::vector<Case> cases = {
      {"no config", "", fallback, "other", true, "http://127.0.0.1:", {}},
      {"own key", "api_key = \"  my-key-123 \"\n", "my-key-123", fallback, true, "http://127.0.0.1:", {}},
      {"no local access", "allow_local_access = false\n", fallback, "other", false, "http://127.0.0.1:", {}},
      {"exposed", "expose_lan = true\n", fallback, "other", true, "http://0.0.0.0:", {}},
      {"damaged",
       "expose_lan = true\napi_key = [",
       fallback,
       "other",
       false,
       "http://127.0.0.1:",
       {"读取配置失败，/v1/* 鉴权降级到默认密钥", "读取配置失败，局域网暴露降级为「仅本机」"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ardvex::testing::TempHome case_home;
    const auto profile = case_home.data_root() / "profiles" / "default";
    std::filesystem::create_directories(profile);
    if (!c.config.empty()) std::ofstream(profile / "config.toml") << c.config;
    // An endpoint file left by an earlier run.
    std::ofstream(case_home.data_root() / "endpoint.json") << "{}";
    ServeProcess serve(case_home.path());
    ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
    auto client = client_for(serve.port());
    auto accepted = client.Get("/v1/models", httplib::Headers{{"Authorization", "Bearer " + c.accepted_key}});
    ASSERT_TRUE(accepted);
    EXPECT_NE(accepted->status, 401);
    auto refused = client.Get("/v1/models", httplib::Headers{{"x-api-key", c.refused_key}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    const auto endpoint = platform::read_whole_file(case_home.data_root() / "endpoint.json");
    EXPECT_EQ(endpoint.has_value(), c.endpoint);
    if (c.endpoint) {
      EXPECT_EQ(nlohmann::json::parse(*endpoint)["api_key"], c.accepted_key);
    }
    const std::string err = serve.stderr_text();
    EXPECT_NE(err.find(c.listen_text + std::to_string(serve.port())), std::string::npos) << err;
    for (const std::string& w : c.warnings) EXPECT_NE(err.find(w), std::string::npos) << w;
    EXPECT_EQ(err.find(c.accepted_key == fallback ? "my-key-123" : c.accepted_key), std::string::npos)
        << "the key must never reach the log";
  }
}

TEST_F(ServeFrontProcess, StalledClientCannotHoldTheStopPastTheWatchdog) {
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  // A client that sends half a request and then nothing. Half a head no
  // longer holds anything, so the head is whole and the body stops halfway.
  auto stalled = platform::tcp_connect_loopback(serve.port(), std::chrono::seconds(5));
  ASSERT_TRUE(stalled.has_value());
  ASSERT_FALSE(platform::tcp_write_all(*stalled,
                                       "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Authorization: Bearer " +
                                           std::string(fallback_api_key()) +
                                           "\r\nContent-Length: 100\r\n\r\n{\"mess"));
  // The stalled head reached the server before this one; once this is
  // answered the stalled request is with a worker, waiting for its body.
  auto health = client_for(serve.port()).Get("/health");
  ASSERT_TRUE(health);
  ASSERT_EQ(health->status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
  EXPECT_NE(serve.stderr_text().find("优雅停服超时，强制退出释放端口"), std::string::npos)
      << serve.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(home.data_root() / "serve.pid"));
  EXPECT_FALSE(std::filesystem::exists(home.data_root() / "endpoint.json"));
}

TEST_F(ServeFrontProcess, WithoutPortTheProfileDecides) {
  const auto profile = home.data_root() / "profiles" / "default";
  std::filesystem::create_directories(profile);
  {
    SCOPED_TRACE("damaged configuration ends the command before anything starts");
    std::ofstream(profile / "config.toml") << "serve_port = [";
    platform::SpawnOptions options;
    options.program = testing::ardvex_program();
    options.args = {"serve"};
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home.path() / "err.txt";
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), 1);
    const std::string err = platform::read_whole_file(home.path() / "err.txt").value_or("");
    EXPECT_TRUE(err.starts_with("Error: 配置解析失败: ")) << err;
    EXPECT_FALSE(std::filesystem::exists(home.data_root() / "serve.pid"));
  }
  {
    SCOPED_TRACE("serve_port of the profile");
    const uint16_t port = testing::unused_port();
    std::ofstream(profile / "config.toml") << "serve_port = " << port << "\n";
    platform::SpawnOptions options;
    options.program = testing::ardvex_program();
    options.args = {"serve"};
    options.stderr_mode = platform::StdStream::File;
    options.stderr_path = home.path() / "err.txt";
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(eventually([&] { return probe_serve_port_control(port); }))
        << platform::read_whole_file(home.path() / "err.txt").value_or("");
    EXPECT_EQ(read_pidinfo_at(home.data_root())->port, port);
    ::kill(child->pid(), SIGTERM);
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST_F(ServeFrontProcess, PortHeldByAnotherProgramFailsTheStart) {
  testing::ServerThread other([](httplib::Server& s) {
    s.Get("/health",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  });
  ServeProcess serve(home.path(), other.port());
  EXPECT_EQ(serve.child().wait(), 1);
  EXPECT_NE(serve.stderr_text().find("Error: " + port_in_use_message(other.port())), std::string::npos)
      << serve.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(home.data_root() / "serve.pid"));
}

}  // namespace
}  // namespace ardvex::serve
