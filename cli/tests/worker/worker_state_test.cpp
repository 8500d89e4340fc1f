// Timings, deadlines, the wedge check and the small shared records.
#include "serve/worker/state.hpp"

#include <gtest/gtest.h>

#include "serve/worker/timings.hpp"

namespace ardvex::serve {
namespace {

TEST(ServeWorkerTimings, RatesFollowTheirFormulas) {
  struct Case {
    uint64_t completion, elapsed;
    std::optional<uint64_t> first;
    std::optional<double> expected;
  };
  const Case decode_cases[] = {
      {1, 2000, 1000, std::nullopt},  // one token: nothing after the first
      {11, 2000, 1000, 10.0},
      {11, 1000, 1000, std::nullopt},  // no time after the first piece
      {11, 2000, std::nullopt, std::nullopt},
      {4, 1700, 1000, 4.3},  // 3 / 0.7 = 4.2857 -> 4.3
  };
  for (const auto& c : decode_cases) {
    EXPECT_EQ(decode_rate(c.completion, c.elapsed, c.first), c.expected) << c.completion << "/" << c.elapsed;
  }
  struct PrefillCase {
    uint64_t prompt;
    std::optional<uint64_t> first;
    uint64_t reused;
    std::optional<double> expected;
  };
  const PrefillCase prefill_cases[] = {
      {500, 250, 0, 2000.0},     {500, 250, 1, std::nullopt},          {0, 250, 0, std::nullopt},
      {500, 0, 0, std::nullopt}, {500, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : prefill_cases) EXPECT_EQ(prefill_rate(c.prompt, c.first, c.reused), c.expected);
  EXPECT_EQ(round_one_decimal(0.25), 0.3);  // halves away from zero
  EXPECT_EQ(tokens_per_second(10, 0.0), 0.0);
}

TEST(ServeWorkerTimings, JsonNamesInByteOrderWithNulls) {
  GenerationTimings t;
  t.tok_per_s = 12.5;
  t.elapsed_ms = 800;
  t.load_ms = 3;
  t.ttft_ms = 40;
  EXPECT_EQ(
      generation_timings_json(t).dump(),
      R"({"decode_tok_per_s":null,"elapsed_ms":800,"load_ms":3,"prefill_tok_per_s":null,"tok_per_s":12.5,"ttft_ms":40})");
}

TEST(ServeWorkerState, DeadlinesAndWedgeCheck) {
  EXPECT_EQ(ability_deadline_secs("asr"), 480u);
  EXPECT_EQ(ability_deadline_secs("ocr"), 900u);
  EXPECT_EQ(ability_deadline_secs("embed"), 1800u);
  EXPECT_EQ(ability_deadline_secs("diarize"), 2100u);
  EXPECT_EQ(ability_deadline_secs("chat"), std::nullopt);
  EXPECT_EQ(ability_deadline_secs("messages"), std::nullopt);

  const uint64_t t0 = 10'000'000;
  const WedgeLimits limits{600};
  auto job = [&](const char* kind) {
    SchedState s;
    s.job = InFlightJob{kind, std::nullopt, t0, 0};
    return s;
  };
  struct Case {
    const char* name;
    SchedState state;
    uint64_t now;
    bool wedged;
  };
  SchedState downloading = job("preload");
  downloading.loading = "m";
  SchedState loading = downloading;
  loading.loading_since_ms = t0 + 5'000'000;  // the download took 5000 s
  SchedState loaded_late = job("ocr");
  loaded_late.loaded_at_ms = t0 + 2'000'000;
  // A long answer still streaming: its last token was decoded just now.
  SchedState streaming = job("chat");
  streaming.last_step_ms = t0 + 5'000'000;
  SchedState ocr_stepping = job("ocr");
  ocr_stepping.last_step_ms = t0 + 1'000'000;
  const Case cases[] = {
      {"idle", SchedState{}, t0 + 99'000'000, false},
      {"ocr within deadline and grace", job("ocr"), t0 + 1'020'000, false},
      {"ocr past deadline and grace", job("ocr"), t0 + 1'021'000, true},
      {"chat within its setting", job("chat"), t0 + 720'000, false},
      {"chat past its setting", job("chat"), t0 + 721'000, true},
      {"count_tokens is chat-like", job("count_tokens"), t0 + 721'000, true},
      {"download never wedges", downloading, t0 + 50'000'000, false},
      {"load within the hour", loading, t0 + 5'000'000 + 3'600'000, false},
      {"load past the hour", loading, t0 + 5'000'000 + 3'601'000, true},
      {"job deadline counts after its load", loaded_late, t0 + 2'000'000 + 1'020'000, false},
      {"load job has no deadline", job("load"), t0 + 99'000'000, false},
      {"chat that keeps stepping outlives its setting", streaming, t0 + 5'000'000 + 720'000, false},
      {"chat stalled past its setting since its last step", streaming, t0 + 5'000'000 + 721'000, true},
      // Its client had a 504 at the deadline; steps do not keep it alive.
      {"ability counts from its start", ocr_stepping, t0 + 1'021'000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worker_wedge_reason(c.state, c.now, limits).has_value(), c.wedged) << c.name;
  }
}

TEST(ServeWorkerState, ScheduleRecordsLoadingAndLoadEnd) {
  set_in_flight_job(InFlightJob{"chat", "m", 100, 2});
  set_loading_model("m", 150);
  EXPECT_EQ(snapshot_worker_schedule().loading, "m");
  EXPECT_EQ(snapshot_worker_schedule().loading_since_ms, std::nullopt);
  mark_load_started(160);
  EXPECT_EQ(snapshot_worker_schedule().loading_since_ms, 160u);
  set_loading_model(std::nullopt, 200);
  mark_job_step(250);
  const auto s = snapshot_worker_schedule();
  EXPECT_EQ(s.loading, std::nullopt);
  EXPECT_EQ(s.loaded_at_ms, 200u);
  EXPECT_EQ(s.last_step_ms, 250u);
  EXPECT_EQ(s.job, (InFlightJob{"chat", "m", 100, 2}));
  // The next job starts without the last one's steps.
  set_in_flight_job(InFlightJob{"chat", "m", 300, 0});
  EXPECT_EQ(snapshot_worker_schedule().last_step_ms, std::nullopt);
  set_in_flight_job(std::nullopt);
  EXPECT_EQ(snapshot_worker_schedule(), SchedState{});
}

TEST(ServeWorkerState, TaskNamesReadExactly) {
  for (Task t : {Task::Chat, Task::Ocr, Task::Embed, Task::Asr, Task::Translate}) {
    EXPECT_EQ(parse_task(task_name(t)), t);
  }
  const auto bad = parse_task("Chat");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("`translate`"), std::string::npos);
}

}  // namespace
}  // namespace ardvex::serve
