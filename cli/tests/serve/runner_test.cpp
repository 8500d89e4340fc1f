#include "serve/runner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/health_probe.hpp"
#include "serve/runner/secret.hpp"
#include "serve/runner_handle.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::serve {
namespace {

TEST(ServeRunner, ReadyLineRoundTripsAndStrangersAreIgnored) {
  EXPECT_EQ(runner_ready_line(53187), R"(ARDVEX_RUNNER_READY {"port":53187})");
  struct Case {
    std::string line;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {runner_ready_line(53187), 53187},
      {R"(ARDVEX_RUNNER_READY {"port":1}   )", 1},
      {"ARDVEX_RUNNER_READY {\"port\":65535}\r", 65535},
      {R"(ARDVEX_RUNNER_READY {"port":0})", std::nullopt},
      {R"(ARDVEX_RUNNER_READY {"port":70000})", std::nullopt},
      {R"(ARDVEX_RUNNER_READY {"port":-5})", std::nullopt},
      {R"(ARDVEX_RUNNER_READY {"port":"80"})", std::nullopt},
      {R"(ARDVEX_RUNNER_READY port=80)", std::nullopt},
      {R"(ardvex_runner_ready {"port":80})", std::nullopt},
      {R"(log: ARDVEX_RUNNER_READY {"port":80})", std::nullopt},
      {R"(ARDVEX_RUNNER_READY{"port":80})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_runner_ready_line(c.line), c.port);
  }
}

TEST(ServeRunner, CommandLineCarriesTheModelOnlyWhenGiven) {
  EXPECT_EQ(runner_arguments(std::nullopt), (std::vector<std::string>{"__runner"}));
  EXPECT_EQ(runner_arguments("qwen:7b"), (std::vector<std::string>{"__runner", "--model", "qwen:7b"}));
}

// The runner takes its secret out of its environment before it starts
// anything, so no process it starts (and none of theirs) can learn it.
TEST(ServeRunner, SecretLeavesTheEnvironmentWhenTaken) {
  ardvex::testing::TempDir dir;
  struct Case {
    std::optional<std::string> value;
    bool usable;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"x", true},
      {std::nullopt, false},
      {"", false},
      {"two words", false},
      {"line\nbreak", false},
      {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    if (c.value) {
      ::setenv(kRunnerSecretEnv, c.value->c_str(), 1);
    } else {
      ::unsetenv(kRunnerSecretEnv);
    }
    auto taken = take_runner_secret();
    ASSERT_EQ(taken.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(*taken, *c.value);
    } else {
      EXPECT_EQ(taken.error().message, kRunnerSecretMissingText);
    }
    EXPECT_EQ(std::getenv(kRunnerSecretEnv), nullptr);

    // A child started afterwards gets an environment without it.
    platform::SpawnOptions options;
    options.program = "/usr/bin/env";
    options.stdout_mode = platform::StdStream::File;
    options.stdout_path = dir.path() / "env.txt";
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), 0);
    const std::string env = platform::read_whole_file(dir.path() / "env.txt").value_or("");
    EXPECT_NE(env.find("PATH="), std::string::npos);
    EXPECT_EQ(env.find(kRunnerSecretEnv), std::string::npos) << env;
  }
}

TEST(ServeRunner, RunnerProbesCarryTheSecretAndFrontProbesStayFixed) {
  EXPECT_EQ(health_probe_request(""), kHealthProbeRequest);
  EXPECT_EQ(kHealthProbeRequest.size(), 60u);
  EXPECT_EQ(health_probe_request("s3cret"),
            "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "X-Ardvex-Runner-Secret: s3cret\r\n\r\n");
}

TEST(ServeRunner, WedgeRuleByAbilityAgeAndLoad) {
  constexpr uint64_t start = 1'000'000;
  struct Case {
    std::string ability;
    uint64_t age_ms;
    bool loading;
    bool wedged;
  };
  // Ages count in whole seconds; a running load counts from its start.
  const Case cases[] = {
      {"asr", 600'999, false, false},      {"asr", 601'000, false, true},
      {"asr", 601'000, true, false},       {"asr", 3'601'000, true, true},
      {"ocr", 1'021'000, false, true},     {"embed", 1'920'999, false, false},
      {"embed", 1'921'000, false, true},   {"diarize", 2'221'000, false, true},
      {"preload", 3'600'999, true, false}, {"preload", 3'601'000, true, true},
      {"chat", 1'920'999, false, false},   {"chat", 1'921'000, false, true},
      {"load", 99'999'999, false, false},  {"ASR", 99'999'999, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ability + " " + std::to_string(c.age_ms));
    SchedState s;
    s.job = InFlightJob{c.ability, "m", start, 0};
    if (c.loading) {
      s.loading = "m";
      s.loading_since_ms = start;
    }
    EXPECT_EQ(worker_wedge_reason(s, start + c.age_ms, WedgeLimits{}).has_value(), c.wedged);
  }
  // A clock that went back counts as age 0.
  SchedState back;
  back.job = InFlightJob{"asr", "m", start, 0};
  EXPECT_FALSE(worker_wedge_reason(back, start - 10, WedgeLimits{}).has_value());
}

TEST(ServeRunner, ScheduleRecordCarriesTheQueueLengthOfTheJob) {
  set_in_flight_job(InFlightJob{"chat", "m1", 100, 3});
  set_loading_model("m1", 100);
  SchedState s = snapshot_worker_schedule();
  ASSERT_TRUE(s.job.has_value());
  EXPECT_EQ(s.job->kind, "chat");
  EXPECT_EQ(s.job->model, "m1");
  EXPECT_EQ(s.job->queued, 3u);
  EXPECT_EQ(s.loading, "m1");
  set_loading_model(std::nullopt, 200);
  set_in_flight_job(std::nullopt);
  s = snapshot_worker_schedule();
  EXPECT_FALSE(s.job.has_value());
  EXPECT_FALSE(s.loading.has_value());
}

TEST(ServeRunner, RouteLimitsFollowTheTable) {
  EXPECT_EQ(runner_body_limit("POST", "/v1/chat/completions"), 26214400u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/diarize"), 536870912u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/embeddings"), 2097152u);
  EXPECT_EQ(runner_body_limit("POST", "/admin/load"), 2097152u);
}

}  // namespace
}  // namespace ardvex::serve
