// The worker's job loop, loading and swapping, driven through its queue with
// scripted back ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "ardvex/common/config.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "engine/last_load_error.hpp"
#include "fake_backend.hpp"
#include "serve/worker/queue.hpp"
#include "worker_harness.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;
using test::collect_stream;
using test::FakeWorld;
using test::WorkerHarness;

struct FakeFixture : ::testing::Test {
  void SetUp() override {
    model_a = test::touch(dir.path() / "a.gguf").string();
    model_b = test::touch(dir.path() / "b.gguf").string();
  }
  testing::TempHome home;
  testing::TempDir dir;
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::string model_a;
  std::string model_b;

  std::vector<ChatEvent> chat(WorkerHarness& worker, std::optional<std::string> model, std::string text) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    EXPECT_TRUE(enqueue_job(worker.sender, test::chat_job(std::move(model), std::move(text), std::move(tx))));
    return collect_stream(rx);
  }

  std::expected<void, std::string> load(WorkerHarness& worker, const std::string& model) {
    auto [tx, rx] = make_oneshot<std::expected<void, std::string>>();
    EXPECT_TRUE(enqueue_job(worker.sender, LoadJob{model, std::move(tx)}));
    auto reply = test::wait_reply(rx);
    if (!reply) return std::unexpected(std::string("no reply"));
    return *reply;
  }
};

using ServeWorker = FakeFixture;

// Queues the chat jobs "job 0", "job 1", … and returns their streams; fewer
// when the queue refuses one.
std::vector<Receiver<ChatEvent>> queue_numbered_jobs(JobSender& sender, int count) {
  std::vector<Receiver<ChatEvent>> streams;
  for (int i = 0; i < count; ++i) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    if (!enqueue_job(sender, test::chat_job(std::nullopt, "job " + std::to_string(i), std::move(tx)))) break;
    streams.push_back(std::move(rx));
  }
  return streams;
}

TEST_F(ServeWorker, ServesJobsInArrivalOrder) {
  world->scripts[model_a].gate = std::make_shared<test::Gate>();
  auto gate = world->scripts[model_a].gate;
  WorkerHarness worker(test::fake_env(world), model_a);

  // The first job holds the worker while the others queue up behind it.
  std::vector<Receiver<ChatEvent>> streams = queue_numbered_jobs(worker.sender, 5);
  ASSERT_EQ(streams.size(), 5u);
  gate->wait_reached();
  gate->open();
  for (auto& rx : streams) {
    const auto events = collect_stream(rx);
    ASSERT_EQ(events.size(), 4u);  // Started, two pieces, Done
    ASSERT_TRUE(std::holds_alternative<ChatStarted>(events.front()));
    EXPECT_EQ(std::get<ChatStarted>(events.front()).prompt_tokens, 7u);
    EXPECT_EQ(test::joined_text(events), "Hello world");
    ASSERT_TRUE(std::holds_alternative<ChatDone>(events.back()));
    EXPECT_EQ(std::get<ChatDone>(events.back()).model, model_a);
  }
  std::vector<std::string> chats;
  for (const auto& e : world->snapshot()) {
    if (e.starts_with("chat")) chats.push_back(e);
  }
  ASSERT_EQ(chats.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(chats[static_cast<size_t>(i)], "chat " + model_a + " job " + std::to_string(i));
}

// The back end may do its between-jobs work (saving the latest prompt's KV
// state) only when no job waits, so that it holds none up.
TEST_F(ServeWorker, TheBackEndIsIdleOnlyWhenNoJobWaits) {
  world->scripts[model_a].gate = std::make_shared<test::Gate>();
  auto gate = world->scripts[model_a].gate;
  WorkerHarness worker(test::fake_env(world), model_a);
  std::vector<Receiver<ChatEvent>> streams = queue_numbered_jobs(worker.sender, 4);
  ASSERT_EQ(streams.size(), 4u);
  gate->wait_reached();
  gate->open();
  for (auto& rx : streams) collect_stream(rx);
  worker.stop();
  std::lock_guard lock(world->mutex);
  // Perhaps after the preload, then after the last queued chat, never between.
  ASSERT_FALSE(world->idle_after_chats.empty());
  EXPECT_EQ(world->idle_after_chats.back(), 4u);
  for (const size_t chats : world->idle_after_chats) EXPECT_TRUE(chats == 0 || chats == 4) << chats;
}

TEST_F(ServeWorker, FullQueueRefusesRecognitionJobsAndMakesOthersWait) {
  auto gate = std::make_shared<test::Gate>();
  world->scripts[model_a].gate = gate;
  WorkerHarness worker(test::fake_env(world), model_a);

  auto [first_tx, first_rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "hold", std::move(first_tx))));
  gate->wait_reached();  // the worker is busy; the queue is empty again

  std::vector<Receiver<ChatEvent>> queued;
  for (size_t i = 0; i < kWorkerQueueCapacity; ++i) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "q", std::move(tx))));
    queued.push_back(std::move(rx));
  }

  struct Case {
    const char* name;
    WorkerJob job;
  };
  Case cases[] = {
      {"ocr", OcrJob{{1, 2}, std::nullopt, 16, 512, make_oneshot<WorkerReply<RecognitionReply>>().first}},
      {"asr", AsrJob{std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     {},
                     16,
                     512,
                     make_oneshot<WorkerReply<RecognitionReply>>().first,
                     false,
                     false,
                     false}},
      {"diarize", DiarizeJob{"m",
                             std::nullopt,
                             {},
                             make_oneshot<std::expected<std::vector<SpeakerSegment>, std::string>>().first}},
  };
  for (auto& c : cases) {
    auto refused = enqueue_job(worker.sender, std::move(c.job));
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().status, 503) << c.name;
    EXPECT_EQ(refused.error().message, "推理队列繁忙，请稍后重试") << c.name;
  }

  // A chat job waits for a slot instead; it gets one once the worker moves on.
  auto [late_tx, late_rx] = make_channel<ChatEvent>(0);
  std::thread producer([&, tx = std::move(late_tx)]() mutable {
    EXPECT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "late", std::move(tx))));
  });
  gate->open();
  producer.join();
  EXPECT_EQ(test::joined_text(collect_stream(first_rx)), "Hello world");
  for (auto& rx : queued) EXPECT_EQ(test::joined_text(collect_stream(rx)), "Hello world");
  EXPECT_EQ(test::joined_text(collect_stream(late_rx)), "Hello world");
}

TEST_F(ServeWorker, QueueWithoutWorkerRefusesEveryKindWith500) {
  auto [tx, rx] = make_job_queue();
  rx.reset();
  auto chat = enqueue_job(tx, test::chat_job(std::nullopt, "x", make_channel<ChatEvent>(0).first));
  auto ocr = enqueue_job(
      tx, OcrJob{{1}, std::nullopt, 16, 512, make_oneshot<WorkerReply<RecognitionReply>>().first});
  for (const auto& r : {chat, ocr}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 500);
    EXPECT_EQ(r.error().message, "推理后端不可用");
  }
}

TEST_F(ServeWorker, DroppedStreamStopsGenerationAtTheNextPiece) {
  auto gate = std::make_shared<test::Gate>();
  world->scripts[model_a].endless = true;
  world->scripts[model_a].gate = gate;
  world->scripts[model_a].gate_after = 1;
  WorkerHarness worker(test::fake_env(world), model_a);

  auto [tx, rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "long", std::move(tx))));
  std::optional<ChatEvent> first;
  ASSERT_EQ(rx.recv_for(test::kHangGuard, first), RecvStatus::Ready);
  ASSERT_TRUE(std::holds_alternative<ChatStarted>(*first));
  ASSERT_EQ(rx.recv_for(test::kHangGuard, first), RecvStatus::Ready);
  ASSERT_TRUE(std::holds_alternative<ChatText>(*first));
  gate->wait_reached();
  rx.reset();  // the client went away
  gate->open();

  // The worker is free again: the next job is served.
  auto [count_tx, count_rx] = make_oneshot<WorkerReply<uint64_t>>();
  ASSERT_TRUE(enqueue_job(worker.sender,
                          CountTokensJob{{{"user", "hi", {}, {}}}, {}, std::nullopt, std::move(count_tx)}));
  const auto count = test::wait_reply(count_rx);
  ASSERT_TRUE(count && count->has_value());
  // One piece went out before the drop, one more found nobody listening.
  std::lock_guard lock(world->mutex);
  EXPECT_EQ(world->sink_calls, 2u);
}

TEST_F(ServeWorker, ChatWhoseClientLeftWhileQueuedIsSkipped) {
  auto gate = std::make_shared<test::Gate>();
  world->scripts[model_a].gate = gate;
  world->scripts[model_a].gate_after = 1;
  WorkerHarness worker(test::fake_env(world), model_a);

  auto [busy_tx, busy_rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "busy", std::move(busy_tx))));
  gate->wait_reached();
  auto [left_tx, left_rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job(std::nullopt, "left", std::move(left_tx))));
  left_rx.reset();  // its client gives up while the job waits
  gate->open();
  ASSERT_FALSE(collect_stream(busy_rx).empty());
  worker.sync();

  std::vector<std::string> chats;
  for (const auto& e : world->snapshot()) {
    if (e.starts_with("chat")) chats.push_back(e);
  }
  EXPECT_EQ(chats, (std::vector<std::string>{"chat " + model_a + " busy"}));
}

TEST_F(ServeWorker, SwapDropsTheOldModelBeforeBuildingTheNew) {
  WorkerHarness worker(test::fake_env(world), model_a);
  EXPECT_EQ(test::joined_text(chat(worker, model_b, "hi")), "Hello world");
  const std::vector<std::string> expected{"build " + model_a, "drop " + model_a, "build " + model_b,
                                          "chat " + model_b + " hi"};
  EXPECT_EQ(world->snapshot(), expected);
  EXPECT_EQ(worker.slot.get(), model_b);
  const auto status = snapshot_loaded_model_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->model, model_b);
  EXPECT_EQ(status->engine, "fake");
}

TEST_F(ServeWorker, FailedLoadsKeepOrRestoreThePreviousModel) {
  const std::string broken = test::touch(dir.path() / "broken.gguf").string();
  const std::string refused = test::touch(dir.path() / "huge.gguf").string();
  world->build_errors[broken] = "llama.cpp 拒绝了这个文件";
  auto env = test::fake_env(world);
  env.memory_guard_gguf = [refused](const std::string& id,
                                    const fs::path&) -> std::expected<void, std::string> {
    if (id == refused) return std::unexpected(std::string("内存不足"));
    return {};
  };
  WorkerHarness worker(std::move(env), model_a);
  worker.sync();

  struct Case {
    std::string model;
    std::string error;
    std::vector<std::string> events;  // after the preload's "build a"
  };
  const Case cases[] = {
      // The guard refuses before anything is dropped.
      {refused, "内存不足", {}},
      // The engine refuses: the old model comes back from its file.
      {broken,
       "模型加载失败：可能内存不足，或模型文件缺失 / 损坏 / "
       "与本机不兼容。可换更小的模型、或重新下载该模型后重试。",
       {"drop " + model_a, "build " + broken, "build " + model_a}},
      {dir.path().string() + "/missing.gguf", "模型文件不存在：" + dir.path().string() + "/missing.gguf", {}},
  };
  for (const auto& c : cases) {
    world->events.clear();
    const auto result = load(worker, c.model);
    ASSERT_FALSE(result.has_value()) << c.model;
    EXPECT_EQ(result.error(), c.error) << c.model;
    EXPECT_EQ(world->snapshot(), c.events) << c.model;
    EXPECT_EQ(worker.slot.get(), model_a) << c.model;
    const auto last = cli::get_last_load_error();
    ASSERT_TRUE(last) << c.model;
    EXPECT_EQ(last->model, c.model);
  }
  // Loading the resident model again costs nothing and leaves the record alone.
  world->events.clear();
  ASSERT_TRUE(load(worker, model_a).has_value());
  EXPECT_TRUE(world->snapshot().empty());
  EXPECT_TRUE(cli::get_last_load_error().has_value());
  // A real load clears it.
  ASSERT_TRUE(load(worker, model_b).has_value());
  EXPECT_FALSE(cli::get_last_load_error().has_value());
}

TEST_F(ServeWorker, RollbackWithoutTheOldFileLeavesNoModel) {
  const std::string broken = test::touch(dir.path() / "broken.gguf").string();
  world->build_errors[broken] = "坏文件";
  WorkerHarness worker(test::fake_env(world), model_a);
  worker.sync();
  ASSERT_EQ(worker.slot.get(), model_a);
  fs::remove(model_a);
  const auto result = load(worker, broken);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(worker.slot.get(), std::nullopt);
  const auto status = snapshot_loaded_model_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->model, std::nullopt);
}

TEST_F(ServeWorker, PreloadFailureLeavesTheWorkerIdleUntilAJobNamesAModel) {
  WorkerHarness worker(test::fake_env(world), dir.path().string() + "/nothing.gguf");
  // No model named and nothing resident.
  const auto events = chat(worker, std::nullopt, "hi");
  ASSERT_EQ(events.size(), 1u);
  const auto& failed = std::get<WorkerError>(events[0]);
  EXPECT_EQ(failed.message, "未指定 model 且无已加载模型");
  EXPECT_TRUE(failed.bad_request);
  const auto status = snapshot_loaded_model_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->model, std::nullopt);
  EXPECT_EQ(status->engine, std::nullopt);
  EXPECT_EQ(status->on_cpu, llamacpp::inference_runs_on_cpu());
  // The first job that names a model loads it.
  EXPECT_EQ(test::joined_text(chat(worker, model_b, "hi")), "Hello world");
  EXPECT_EQ(worker.slot.get(), model_b);
}

TEST_F(ServeWorker, UnloadAnswersAndClearsTheLoadError) {
  WorkerHarness worker(test::fake_env(world));
  for (int round = 0; round < 2; ++round) {  // nothing resident, then a model resident
    cli::set_last_load_error("x", "y");
    auto [tx, rx] = make_oneshot<std::monostate>();
    ASSERT_TRUE(enqueue_job(worker.sender, UnloadJob{std::move(tx)}));
    EXPECT_TRUE(test::wait_reply(rx).has_value());
    EXPECT_FALSE(cli::get_last_load_error().has_value());
    worker.sync();  // the slot is published after the answer
    EXPECT_EQ(worker.slot.get(), std::nullopt);
    ASSERT_TRUE(load(worker, model_a).has_value());
  }
}

TEST_F(ServeWorker, ScheduleShowsTheRunningJobAsRequested) {
  auto gate = std::make_shared<test::Gate>();
  world->scripts[model_a].gate = gate;
  WorkerHarness worker(test::fake_env(world), model_a);
  auto [tx, rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, test::chat_job("  default  ", "x", std::move(tx))));
  gate->wait_reached();
  const auto running = snapshot_worker_schedule();
  ASSERT_TRUE(running.job);
  EXPECT_EQ(running.job->kind, "chat");
  EXPECT_EQ(running.job->model, "  default  ");
  EXPECT_EQ(running.loading, std::nullopt);
  gate->open();
  collect_stream(rx);
  // The in-flight job is cleared once the job is done (cleared after its
  // answer, so wait for it rather than race it).
  const auto guard_end = std::chrono::steady_clock::now() + test::kHangGuard;
  while (snapshot_worker_schedule().job && std::chrono::steady_clock::now() < guard_end)
    std::this_thread::yield();
  EXPECT_EQ(snapshot_worker_schedule().job, std::nullopt);
}

TEST_F(ServeWorker, RecognitionJobWhoseClientLeftIsSkipped) {
  WorkerHarness worker(test::fake_env(world));
  auto [tx, rx] = make_oneshot<WorkerReply<RecognitionReply>>();
  rx.reset();
  ASSERT_TRUE(enqueue_job(worker.sender, OcrJob{{1, 2, 3}, model_a, 16, 512, std::move(tx)}));
  ASSERT_TRUE(load(worker, model_b).has_value());
  // Nothing was loaded for the abandoned job.
  EXPECT_EQ(world->snapshot(), std::vector<std::string>{"build " + model_b});
}

TEST_F(ServeWorker, AudioThatCannotBeConvertedFailsBeforeTranscription) {
  world->scripts[model_a].transcript = "never read";
  WorkerHarness worker(test::fake_env(world), model_a);
  auto [tx, rx] = make_oneshot<WorkerReply<RecognitionReply>>();
  AsrJob job;
  job.model = model_a;
  job.file_name = "m4a";  // converted before the back end sees it
  job.audio = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
  job.reply = std::move(tx);
  ASSERT_TRUE(enqueue_job(worker.sender, std::move(job)));
  const auto reply = test::wait_reply(rx);
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_TRUE(reply->error().message.starts_with("音频解码失败: ")) << reply->error().message;
  EXPECT_TRUE(reply->error().bad_request);
  for (const auto& e : world->snapshot()) EXPECT_FALSE(e.starts_with("asr")) << e;
}

TEST_F(ServeWorker, DiarizationWithoutItsPartsLeavesTheResidentModelAlone) {
  WorkerHarness worker(test::fake_env(world), model_a);
  auto [d_tx, d_rx] = make_oneshot<std::expected<std::vector<SpeakerSegment>, std::string>>();
  ASSERT_TRUE(enqueue_job(worker.sender, DiarizeJob{model_b, "wav", {1}, std::move(d_tx)}));
  const auto diarized = test::wait_reply(d_rx);
  ASSERT_TRUE(diarized && !diarized->has_value());
  EXPECT_EQ(diarized->error(), "该模型的说话人分离档未安装或未装全");
  worker.sync();
  EXPECT_EQ(world->snapshot(), std::vector<std::string>{"build " + model_a});
  EXPECT_EQ(worker.slot.get(), model_a);
}

TEST_F(ServeWorker, OcrJobAnswersWithTimings) {
  WorkerHarness worker(test::fake_env(world), model_a);
  auto [tx, rx] = make_oneshot<WorkerReply<RecognitionReply>>();
  ASSERT_TRUE(enqueue_job(worker.sender, OcrJob{{1, 2, 3}, std::nullopt, 16, 512, std::move(tx)}));
  auto reply = test::wait_reply(rx);
  ASSERT_TRUE(reply && reply->has_value());
  const auto& r = **reply;
  EXPECT_EQ(r.text, "text of 3 bytes");
  EXPECT_EQ(r.model, model_a);
  EXPECT_EQ(r.timings.tok_per_s, 5.5);
  EXPECT_EQ(r.timings.decode_tok_per_s, 10.0);
  EXPECT_EQ(r.timings.ttft_ms, 1000u);
  EXPECT_EQ(r.timings.load_ms, 0u);
  EXPECT_EQ(r.architecture, "qwen2");
}

TEST_F(ServeWorker, ChatParsersAndFailures) {
  const std::string tools_model = test::touch(dir.path() / "tools.gguf").string();
  const std::string harmony_model = test::touch(dir.path() / "harmony.gguf").string();
  const std::string failing = test::touch(dir.path() / "failing.gguf").string();
  world->scripts[tools_model].tool_format = llamacpp::ToolCallFormat::Json;
  world->scripts[tools_model].pieces = {"<tool_call>", "{\"name\": \"get\", \"arguments\": {\"a\": 1}}",
                                        "</tool_call>"};
  world->scripts[harmony_model].architecture = "gpt-oss";
  world->scripts[harmony_model].tool_format = llamacpp::ToolCallFormat::Json;
  world->scripts[harmony_model].pieces = {"<|channel|>analysis<|message|>hmm<|end|>",
                                          "<|start|>assistant<|channel|>final<|message|>", "Hi", "!"};
  world->scripts[failing].chat_error = llamacpp::EngineError{llamacpp::EngineErrc::InputTooLarge, "太长"};
  WorkerHarness worker(test::fake_env(world));

  auto run = [&](const std::string& model, bool with_tools, bool with_image) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    auto job = test::chat_job(model, "q", std::move(tx));
    if (with_tools) job.options.tools.push_back({{"type", "function"}, {"function", {{"name", "get"}}}});
    if (with_image) job.messages[0].images.push_back("\x89PNG");
    EXPECT_TRUE(enqueue_job(worker.sender, std::move(job)));
    return collect_stream(rx);
  };

  // A tool call alone: no visible text, so no first-piece figures.
  auto events = run(tools_model, true, false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ChatStarted>(events[0]).prompt_tokens, 7u);
  const auto& done = std::get<ChatDone>(events[1]);
  ASSERT_EQ(done.tool_calls.size(), 1u);
  EXPECT_EQ(done.tool_calls[0].name, "get");
  EXPECT_TRUE(done.tool_calls[0].id.starts_with("call_")) << done.tool_calls[0].id;
  EXPECT_EQ(done.timings.ttft_ms, std::nullopt);
  EXPECT_EQ(done.timings.decode_tok_per_s, std::nullopt);
  EXPECT_EQ(done.timings.prefill_tok_per_s, std::nullopt);
  EXPECT_EQ(done.prompt_tokens, 7u);
  EXPECT_EQ(done.completion_tokens, 3u);

  // Without tools in the request the markup is plain text.
  EXPECT_EQ(test::joined_text(run(tools_model, false, false)),
            "<tool_call>{\"name\": \"get\", \"arguments\": {\"a\": 1}}</tool_call>");

  // Harmony output: only the final channel is visible, tools or not.
  events = run(harmony_model, true, false);
  EXPECT_EQ(test::joined_text(events), "Hi!");
  EXPECT_TRUE(std::get<ChatDone>(events.back()).tool_calls.empty());

  // An image for a model without a projector fails before generating.
  const auto before = world->snapshot().size();
  events = run(harmony_model, false, true);
  ASSERT_EQ(events.size(), 1u);
  const auto& no_vision = std::get<WorkerError>(events[0]);
  EXPECT_TRUE(no_vision.bad_request);
  EXPECT_EQ(no_vision.message,
            "模型 " + harmony_model + " 不支持图像（非视觉模型）；带图对话请用视觉模型（如 Qwen3.6-27B）");
  EXPECT_EQ(world->snapshot().size(), before);

  // An engine error is one Failed item carrying its code.
  events = run(failing, false, false);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<WorkerError>(events[0]), (WorkerError{"太长", "input_too_large", true}));
}

TEST_F(ServeWorker, EmbedAndCountErrorsMapToTheirFlags) {
  world->scripts[model_a].embed_error = llamacpp::EngineError{llamacpp::EngineErrc::InputTooLarge, "超长"};
  world->scripts[model_a].count_error = llamacpp::EngineError{llamacpp::EngineErrc::InputTooLarge, "超长"};
  world->scripts[model_b].embed_error = llamacpp::EngineError{llamacpp::EngineErrc::Backend, "坏了"};
  WorkerHarness worker(test::fake_env(world));
  struct Case {
    std::string model;
    WorkerError embed;
  };
  const Case cases[] = {
      {model_a, {"超长", std::nullopt, true}},  // embeddings never carry the code
      {model_b, {"坏了", std::nullopt, false}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_oneshot<WorkerReply<EmbedReply>>();
    ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"abc"}, c.model, std::move(tx), 512}));
    auto reply = test::wait_reply(rx);
    ASSERT_TRUE(reply && !reply->has_value());
    EXPECT_EQ(reply->error(), c.embed);
  }
  auto [tx, rx] = make_oneshot<WorkerReply<uint64_t>>();
  ASSERT_TRUE(
      enqueue_job(worker.sender, CountTokensJob{{{"user", "x", {}, {}}}, {}, model_a, std::move(tx)}));
  auto count = test::wait_reply(rx);
  ASSERT_TRUE(count && !count->has_value());
  EXPECT_EQ(count->error(), (WorkerError{"超长", "input_too_large", true}));

  // A successful embedding names the model and counts its tokens.
  auto [ok_tx, ok_rx] = make_oneshot<WorkerReply<EmbedReply>>();
  world->scripts.erase(model_a);
  const std::string model_c = test::touch(dir.path() / "c.gguf").string();
  ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"ab", "cde"}, model_c, std::move(ok_tx), 512}));
  auto ok = test::wait_reply(ok_rx);
  ASSERT_TRUE(ok && ok->has_value());
  EXPECT_EQ((*ok)->model, model_c);
  EXPECT_EQ((*ok)->prompt_tokens, 5u);
  ASSERT_EQ((*ok)->vectors.size(), 2u);
  EXPECT_EQ((*ok)->vectors[1][0], 3.0f);
}

TEST_F(ServeWorker, IdleUnloadAfterTheConfiguredMinutes) {
  std::atomic<uint64_t> clock{1'000'000};
  auto env = test::fake_env(world);
  env.now_ms = [&clock] { return clock.load(); };
  WorkerHarness worker(std::move(env), model_a);
  ASSERT_TRUE(load(worker, model_a).has_value());  // activity stamped at the injected time
  ASSERT_EQ(worker.activity.load(), 1'000'000u);

  IdleUnloadTimer timer;
  const uint64_t minute = 60'000;
  EXPECT_FALSE(timer.tick(worker.sender, worker.activity, worker.slot, 20, clock + 20 * minute - 1));
  EXPECT_FALSE(
      timer.tick(worker.sender, worker.activity, worker.slot, 0, clock + 1000 * minute));  // 0: never

  // A diarization job is no activity; a load job is.
  auto [d_tx, d_rx] = make_oneshot<std::expected<std::vector<SpeakerSegment>, std::string>>();
  clock = 1'000'000 + 5 * minute;
  ASSERT_TRUE(enqueue_job(worker.sender, DiarizeJob{"m", std::nullopt, {}, std::move(d_tx)}));
  ASSERT_TRUE(test::wait_reply(d_rx).has_value());
  EXPECT_EQ(worker.activity.load(), 1'000'000u);

  EXPECT_TRUE(timer.tick(worker.sender, worker.activity, worker.slot, 20, 1'000'000 + 20 * minute));
  ASSERT_TRUE(load(worker, model_b).has_value());  // runs after the unload
  EXPECT_EQ(world->snapshot(),
            (std::vector<std::string>{"build " + model_a, "drop " + model_a, "build " + model_b}));
  EXPECT_EQ(worker.activity.load(), 1'000'000u + 5 * minute);
  // The same stretch of idleness does not unload twice.
  EXPECT_FALSE(
      timer.tick(worker.sender, worker.activity, worker.slot, 20, 1'000'000 + 5 * minute + 19 * minute));
  EXPECT_TRUE(
      timer.tick(worker.sender, worker.activity, worker.slot, 20, 1'000'000 + 5 * minute + 20 * minute));
}

}  // namespace
}  // namespace ardvex::serve
