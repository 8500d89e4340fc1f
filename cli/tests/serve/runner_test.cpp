#include "serve/runner.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/health_probe.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/runner/handle.hpp"
#include "serve/runner/secret.hpp"
#include "serve/runner/upload_route.hpp"
#include "serve/worker/state.hpp"
#include "serve_test_support.hpp"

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
  EXPECT_EQ(s.queue_len, 3u);
  EXPECT_EQ(s.loading, "m1");
  set_loading_model(std::nullopt, 200);
  set_in_flight_job(std::nullopt);
  s = snapshot_worker_schedule();
  EXPECT_FALSE(s.job.has_value());
  EXPECT_FALSE(s.loading.has_value());
}

// The figure is that of the latest job taken: an idle worker keeps it until
// the next job (a preload with none waiting) replaces it.
TEST(ServeRunner, TheQueueLengthOfTheLatestJobOutlivesIt) {
  struct Step {
    std::optional<InFlightJob> job;
    uint64_t queue_len;
  };
  const Step steps[] = {
      {InFlightJob{"chat", "m1", 100, 4}, 4},    {std::nullopt, 4},
      {InFlightJob{"embed", "e", 200, 1}, 1},    {std::nullopt, 1},
      {InFlightJob{"preload", "m1", 300, 0}, 0}, {std::nullopt, 0},
  };
  for (const Step& step : steps) {
    set_in_flight_job(step.job);
    EXPECT_EQ(snapshot_worker_schedule().queue_len, step.queue_len) << (step.job ? step.job->kind : "idle");
  }
}

TEST(ServeRunner, RouteLimitsFollowTheTable) {
  EXPECT_EQ(runner_body_limit("POST", "/v1/chat/completions"), 26214400u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/diarize"), 536870912u);
  EXPECT_EQ(runner_body_limit("POST", "/v1/embeddings"), 26214400u);
  EXPECT_EQ(runner_body_limit("POST", "/admin/load"), 2097152u);
}

// Uploads reserve twice their length before their body is read; what does
// not fit is answered 503 with a retry hint at once, and the admitted one
// gets its parts as a form.
// A budgeted upload reads its parts in arrival order like the other upload
// routes: a later part of a name wins, text part or file part.
TEST(ServeRunner, BudgetedUploadsTakeALaterPartOfANameOverAnEarlierOne) {
  http::DecodeBudget budget(64 << 20);
  testing::ServerThread server([&](httplib::Server& s) {
    s.Post("/v1/diarize", budgeted_upload_route(
                              [](const httplib::Request& req, httplib::Response& res) {
                                auto form = http::read_upload_form(req, res);
                                if (!form) return;
                                res.set_content(
                                    form->model.value_or("-") + "|" + form->file_bytes.value_or("-"),
                                    "text/plain");
                              },
                              8 << 20, budget));
  });
  httplib::Client c("127.0.0.1", server.port());
  struct Case {
    const char* name;
    httplib::UploadFormDataItems items;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a model field after a model file",
       {{"model", "m1", "model.txt", "text/plain"}, {"model", "m2", "", ""}, {"file", "w", "a.wav", ""}},
       "m2|w"},
      {"a model file after a model field",
       {{"model", "m1", "", ""}, {"model", "m2", "model.txt", "text/plain"}, {"file", "w", "a.wav", ""}},
       "m2|w"},
      {"a text file part after a named file",
       {{"file", "first", "a.wav", ""}, {"file", "second", "", ""}},
       "-|second"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto res = c.Post("/v1/diarize", k.items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, k.expected);
  }
}

TEST(ServeRunner, UploadsShareOneMemoryBudget) {
  constexpr size_t kFileBytes = 1 << 20;
  http::DecodeBudget budget(3 << 20);  // one upload of 1 MiB at a time
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int entered = 0;
  std::string model_seen;
  size_t file_seen = 0;
  testing::ServerThread server([&](httplib::Server& s) {
    s.Post("/v1/diarize", budgeted_upload_route(
                              [&](const httplib::Request& req, httplib::Response& res) {
                                std::unique_lock lock(mu);
                                ++entered;
                                auto form = http::read_upload_form(req, res);
                                if (form) {
                                  model_seen = form->model.value_or("");
                                  file_seen = form->file_bytes.value_or("").size();
                                }
                                cv.notify_all();
                                cv.wait(lock, [&] { return release; });
                                res.set_content("done", "text/plain");
                              },
                              8 << 20, budget));
    s.Post("/v1/small",
           budgeted_upload_route(
               [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); },
               1024, budget));
    http::install_multipart_error_answer(s);
  });
  const httplib::UploadFormDataItems items = {
      {"model", "fam:asr", "", ""}, {"file", std::string(kFileBytes, 'a'), "talk.wav", "audio/wav"}};
  struct Answer {
    int status = -1;
    std::string retry_after;
    std::string body;
  };
  std::vector<Answer> answers(4);
  int finished = 0;
  std::vector<std::thread> clients;
  for (auto& answer : answers) {
    clients.emplace_back([&] {
      httplib::Client c("127.0.0.1", server.port());
      c.set_read_timeout(std::chrono::seconds(30));
      auto res = c.Post("/v1/diarize", items);
      std::lock_guard lock(mu);
      if (res) {
        answer = {res->status, res->get_header_value("Retry-After"), res->body};
      } else {
        answer.body = httplib::to_string(res.error());
      }
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    // The admitted upload waits in its handler; the three others are answered meanwhile.
    const bool settled =
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 1 && finished == 3; });
    // While the admitted upload holds the budget, another is answered from
    // its headers alone, before any of its body is sent.
    std::string refusal;
    if (settled) {
      refusal = testing::raw_exchange(
          server.port(), fmt::format("POST /v1/diarize HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                     "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: {}\r\n\r\n",
                                     kFileBytes));
    }
    release = true;
    cv.notify_all();
    ASSERT_TRUE(settled) << "entered " << entered << ", finished " << finished;
    EXPECT_EQ(model_seen, "fam:asr");
    EXPECT_EQ(file_seen, kFileBytes);
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 ")) << refusal;
    EXPECT_NE(refusal.find("\r\nRetry-After: 10\r\n"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("请稍后重试"), std::string::npos) << refusal;
  }
  for (auto& t : clients) t.join();
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.body);
    if (a.status == 200) {
      EXPECT_EQ(a.body, "done");
      continue;
    }
    // httplib's client may stop at the early answer with a write error
    // instead of reading it; the refusal itself is checked above.
    if (a.status == -1) continue;
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.retry_after, "10");
    EXPECT_NE(a.body.find("请稍后重试"), std::string::npos) << a.body;
  }
  EXPECT_EQ(entered, 1);
  EXPECT_LE(budget.peak(), budget.capacity());
  EXPECT_EQ(budget.in_use(), 0u);
  // Content past the route's limit is refused; the budget is given back.
  httplib::Client c("127.0.0.1", server.port());
  auto res = c.Post("/v1/small", httplib::UploadFormDataItems{{"file", std::string(4096, 'b'), "a.wav", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(budget.in_use(), 0u);
  // A broken form keeps the form reader's answer.
  res = c.Post("/v1/diarize", "--x\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm",
               "multipart/form-data; boundary=x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find(http::kMultipartMalformedPrefix), std::string::npos) << res->body;
  // Without an announced length (chunked) the route's whole limit is
  // reserved, and the upload still goes through.
  res = c.Post(
      "/v1/diarize",
      [&](size_t, httplib::DataSink& sink) {
        const std::string body =
            "--x\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nchunked\r\n--x--\r\n";
        sink.write(body.data(), body.size());
        sink.done();
        return true;
      },
      "multipart/form-data; boundary=x");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(model_seen, "chunked");
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace ardvex::serve
