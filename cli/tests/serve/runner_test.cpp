#include "serve/runner.hpp"

#include <gtest/gtest.h>

#include "serve/runner_handle.hpp"
#include "serve/sched_state.hpp"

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

TEST(ServeRunner, WedgeRuleByAbilityAgeAndLoad) {
  constexpr uint64_t start = 1'000'000;
  struct Case {
    std::string ability;
    uint64_t age_ms;
    bool loading;
    bool wedged;
  };
  const Case cases[] = {
      {"asr", 600'000, false, false},       {"asr", 600'001, false, true},
      {"asr", 601'000, true, false},        {"asr", 3'600'001, true, true},
      {"ocr", 1'020'001, false, true},      {"embed", 1'920'000, false, false},
      {"embed", 1'920'001, false, true},    {"diarize", 2'220'001, false, true},
      {"preload", 3'600'000, false, false}, {"preload", 3'600'001, false, true},
      {"chat", 99'999'999, false, false},   {"load", 99'999'999, true, false},
      {"ASR", 99'999'999, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ability + " " + std::to_string(c.age_ms));
    EXPECT_EQ(is_job_wedged(c.ability, start, c.loading, start + c.age_ms), c.wedged);
  }
  // A clock that went back counts as age 0.
  EXPECT_FALSE(is_job_wedged("asr", start, false, start - 10));
}

TEST(ServeRunner, ScheduleRecordKeepsQueueLengthAfterTheJob) {
  clear_sched();
  set_sched_current("chat", "m1", 3);
  set_sched_loading("m1");
  SchedState s = snapshot_worker_schedule();
  ASSERT_TRUE(s.current.has_value());
  EXPECT_EQ(s.current->ability, "chat");
  EXPECT_EQ(s.current->model, "m1");
  EXPECT_EQ(s.loading, "m1");
  clear_sched();
  s = snapshot_worker_schedule();
  EXPECT_FALSE(s.current.has_value());
  EXPECT_FALSE(s.loading.has_value());
  EXPECT_EQ(s.queue_len, 3u);
}

TEST(ServeRunner, DisplayNamesOfModelIds) {
  struct Case {
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"qwen3:8b", "qwen3:8b"},
      {"/models/Qwen3-8B/model-q4.gguf", "Qwen3-8B"},
      {"C:\\models\\Qwen\\m.gguf", "Qwen"},
      {"/models/folder", "folder"},
      {"/models/folder/", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(model_display_name(c.id), c.name);
  }
}

TEST(ServeRunner, RouteLimitsFollowTheTable) {
  EXPECT_EQ(runner_body_limit("POST", "/v1/chat/completions"), 26214400u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/diarize"), 536870912u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/embeddings"), 2097152u);
  EXPECT_EQ(runner_body_limit("POST", "/admin/load"), 2097152u);
}

}  // namespace
}  // namespace ardvex::serve
