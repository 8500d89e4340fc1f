// The worker on real llama.cpp with the generated tiny models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/last_load_error.hpp"
#include "serve/worker/queue.hpp"
#include "worker_harness.hpp"

namespace ardvex::serve {
namespace {

using test::collect_stream;
using test::WorkerHarness;

struct ServeWorkerReal : ::testing::Test {
  void SetUp() override {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    ASSERT_TRUE(save_config(config).has_value());
  }
  testing::TempHome home;
  std::string chat_model = testing::tiny_chat_model().string();
  std::string embed_model = (testing::test_models_dir() / "tiny-bert.gguf").string();
};

ChatJob greedy_chat(std::optional<std::string> model, Sender<ChatEvent> stream, uint64_t max_tokens) {
  auto job = test::chat_job(std::move(model), "你好", std::move(stream));
  job.params.temperature = 0.0f;
  job.params.max_tokens = max_tokens;
  job.params.n_ctx = 1024;
  return job;
}

TEST_F(ServeWorkerReal, ChatThenSwapToAnEmbeddingModel) {
  WorkerHarness worker(WorkerEnv{});

  auto [tx, rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(chat_model, std::move(tx), 6)));
  const auto events = collect_stream(rx);
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<ChatDone>(events.back()))
      << std::get<WorkerError>(events.back()).message;
  const auto& done = std::get<ChatDone>(events.back());
  EXPECT_EQ(done.model, chat_model);
  EXPECT_GT(done.prompt_tokens, 5u);  // the chat template wrapped the message
  EXPECT_GE(done.completion_tokens, 1u);
  EXPECT_LE(done.completion_tokens, 6u);
  EXPECT_GT(done.timings.load_ms + 1, 0u);
  // The prompt's size is told before the first piece, as the engine counted it.
  ASSERT_TRUE(std::holds_alternative<ChatStarted>(events.front()));
  EXPECT_EQ(std::get<ChatStarted>(events.front()).prompt_tokens, done.prompt_tokens);
  for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_TRUE(std::holds_alternative<ChatText>(events[i]));

  // Counting goes to the resident model when none is named.
  auto [count_tx, count_rx] = make_oneshot<WorkerReply<uint64_t>>();
  ASSERT_TRUE(enqueue_job(worker.sender,
                          CountTokensJob{{{"user", "你好", {}, {}}}, {}, std::nullopt, std::move(count_tx)}));
  const auto count = test::wait_reply(count_rx);
  ASSERT_TRUE(count && count->has_value());
  EXPECT_EQ(**count, done.prompt_tokens);

  // Only one llama.cpp model can live in a process: the swap must free the
  // chat model before loading the embedding model, or this load fails.
  auto [embed_tx, embed_rx] = make_oneshot<WorkerReply<EmbedReply>>();
  ASSERT_TRUE(
      enqueue_job(worker.sender, EmbedJob{{"hello", "world"}, embed_model, std::move(embed_tx), 512}));
  const auto embedded = test::wait_reply(embed_rx);
  ASSERT_TRUE(embedded && embedded->has_value()) << (*embedded).error().message;
  EXPECT_EQ((*embedded)->model, embed_model);
  ASSERT_EQ((*embedded)->vectors.size(), 2u);
  EXPECT_EQ((*embedded)->vectors[0].size(), 64u);
  EXPECT_GT((*embedded)->timings.load_ms + 1, 0u);
  EXPECT_EQ(worker.slot.get(), embed_model);
  const auto status = snapshot_loaded_model_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->engine, "llama.cpp");

  // The embedding model has no chat template: the engine refuses before
  // generating, as a fault of the request.
  auto [tx2, rx2] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(embed_model, std::move(tx2), 4)));
  const auto refused = collect_stream(rx2);
  ASSERT_EQ(refused.size(), 1u);
  const auto& error = std::get<WorkerError>(refused[0]);
  EXPECT_TRUE(error.bad_request);
  EXPECT_EQ(error.message, "模型无 chat 模板，无法用于对话生成（可能是嵌入/基座模型）");

  // A chat that names no model goes back to the model that chatted last,
  // not to the embedding model left resident.
  auto [tx3, rx3] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(std::nullopt, std::move(tx3), 4)));
  const auto answered = collect_stream(rx3);
  ASSERT_FALSE(answered.empty());
  ASSERT_TRUE(std::holds_alternative<ChatDone>(answered.back()))
      << std::get<WorkerError>(answered.back()).message;
  EXPECT_EQ(std::get<ChatDone>(answered.back()).model, chat_model);
}

TEST_F(ServeWorkerReal, ClientDisconnectFreesTheWorker) {
  WorkerHarness worker(WorkerEnv{}, chat_model);
  auto [tx, rx] = make_channel<ChatEvent>(0);
  auto job = greedy_chat(std::nullopt, std::move(tx), 1'000'000);
  job.params.n_ctx = 4096;
  ASSERT_TRUE(enqueue_job(worker.sender, std::move(job)));
  std::optional<ChatEvent> first;
  ASSERT_EQ(rx.recv_for(test::kHangGuard, first), RecvStatus::Ready);
  ASSERT_TRUE(std::holds_alternative<ChatStarted>(*first));
  ASSERT_EQ(rx.recv_for(test::kHangGuard, first), RecvStatus::Ready);
  ASSERT_TRUE(std::holds_alternative<ChatText>(*first));
  rx.reset();

  // The generation stops at its next piece; the next job is then answered.
  auto [count_tx, count_rx] = make_oneshot<WorkerReply<uint64_t>>();
  ASSERT_TRUE(enqueue_job(worker.sender,
                          CountTokensJob{{{"user", "hi", {}, {}}}, {}, std::nullopt, std::move(count_tx)}));
  const auto count = test::wait_reply(count_rx);
  ASSERT_TRUE(count && count->has_value());
}

TEST_F(ServeWorkerReal, BrokenModelFileKeepsTheResidentModel) {
  testing::TempDir dir;
  const auto broken = dir.path() / "broken.gguf";
  std::ofstream(broken) << "not a gguf file";
  WorkerHarness worker(WorkerEnv{}, chat_model);
  auto [tx, rx] = make_oneshot<std::expected<void, std::string>>();
  ASSERT_TRUE(enqueue_job(worker.sender, LoadJob{broken.string(), std::move(tx)}));
  const auto reply = test::wait_reply(rx);
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_EQ(worker.slot.get(), chat_model);  // rolled back from its file
  const auto last = cli::get_last_load_error();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->model, broken.string());

  // And the restored model still answers.
  auto [chat_tx, chat_rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(std::nullopt, std::move(chat_tx), 3)));
  const auto events = collect_stream(chat_rx);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<ChatDone>(events.back()));
}

TEST_F(ServeWorkerReal, JobsRunInArrivalOrderAcrossSwaps) {
  std::mutex mutex;
  std::vector<std::string> served;  // the speed samples, written on the worker thread in job order
  WorkerEnv env;
  env.record_speed_sample = [&](const std::string& model, double tok_per_s, std::optional<double>) {
    EXPECT_GT(tok_per_s, 0.0);
    std::lock_guard lock(mutex);
    served.push_back(model);
  };
  WorkerHarness worker(std::move(env));
  auto [c1_tx, c1_rx] = make_channel<ChatEvent>(0);
  auto [e_tx, e_rx] = make_oneshot<WorkerReply<EmbedReply>>();
  auto [c2_tx, c2_rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(chat_model, std::move(c1_tx), 3)));
  ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"a"}, embed_model, std::move(e_tx), 512}));
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(chat_model, std::move(c2_tx), 3)));
  for (auto* rx : {&c1_rx, &c2_rx}) {
    const auto events = collect_stream(*rx);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<ChatDone>(events.back()));
  }
  const auto embedded = test::wait_reply(e_rx);
  ASSERT_TRUE(embedded && embedded->has_value());
  worker.sync();
  std::lock_guard lock(mutex);
  EXPECT_EQ(served, (std::vector<std::string>{chat_model, embed_model, chat_model}));
}

// Samples a sink holds back are written once the worker has waited a while
// with no job, and when the worker stops.
TEST_F(ServeWorkerReal, HeldBackSamplesAreWrittenOnceTheWorkerIsIdle) {
  std::mutex mutex;
  std::vector<std::string> held, written;
  WorkerEnv env;
  env.record_speed_sample = [&](const std::string& model, double, std::optional<double>) {
    std::lock_guard lock(mutex);
    held.push_back(model);
  };
  env.flush_samples = [&] {
    std::lock_guard lock(mutex);
    written.insert(written.end(), held.begin(), held.end());
    held.clear();
  };
  WorkerHarness worker(std::move(env), embed_model);
  // Queued together: the worker never waits between them.
  std::vector<Receiver<WorkerReply<EmbedReply>>> replies;
  for (int i = 0; i < 3; ++i) {
    auto [tx, rx] = make_oneshot<WorkerReply<EmbedReply>>();
    ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"a"}, embed_model, std::move(tx), 512}));
    replies.push_back(std::move(rx));
  }
  for (auto& rx : replies) {
    const auto embedded = test::wait_reply(rx);
    ASSERT_TRUE(embedded && embedded->has_value());
  }
  // A job's sample is recorded after its reply is sent: wait for the writing.
  const auto all_written = [&] {
    std::lock_guard lock(mutex);
    return written.size() == 3u && held.empty();
  };
  const auto give_up = std::chrono::steady_clock::now() + test::kHangGuard;
  while (!all_written() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(all_written());

  auto [tx, rx] = make_oneshot<WorkerReply<EmbedReply>>();
  ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"b"}, embed_model, std::move(tx), 512}));
  ASSERT_TRUE(test::wait_reply(rx));
  worker.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(written.size(), 4u) << "a stopping worker writes what is held";
}

TEST_F(ServeWorkerReal, MemoryGuardRefusalKeepsTheResidentModel) {
  WorkerHarness worker(WorkerEnv{}, chat_model);
  worker.sync();
  ASSERT_EQ(worker.slot.get(), chat_model);
  Config config = default_config();
  config.memory_guard = "custom";
  config.memory_guard_max_gb = 1e-6;  // about a kilobyte: every model is too big
  ASSERT_TRUE(save_config(config).has_value());

  auto [tx, rx] = make_oneshot<WorkerReply<EmbedReply>>();
  ASSERT_TRUE(enqueue_job(worker.sender, EmbedJob{{"a"}, embed_model, std::move(tx), 512}));
  const auto reply = test::wait_reply(rx);
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_NE(reply->error().message.find("无法加载模型 " + embed_model), std::string::npos)
      << reply->error().message;
  EXPECT_FALSE(reply->error().bad_request);  // the file exists: not the request's fault
  EXPECT_EQ(worker.slot.get(), chat_model);
}

// Prompts whose length alone rules out the context are refused without being
// tokenized (the refusal names a lower bound, which only the length check
// gives), and a normal chat queued behind them is served.
TEST_F(ServeWorkerReal, OversizedPromptsAreRefusedFromTheirLength) {
  WorkerHarness worker(WorkerEnv{}, chat_model);
  std::vector<Receiver<ChatEvent>> oversized;
  for (int i = 0; i < 4; ++i) {
    auto [tx, rx] = make_channel<ChatEvent>(0);
    auto job = test::chat_job(chat_model, std::string(8 << 20, 'a'), std::move(tx));
    job.params.n_ctx = 1024;
    ASSERT_TRUE(enqueue_job(worker.sender, std::move(job)));
    oversized.push_back(std::move(rx));
  }
  auto [tx, rx] = make_channel<ChatEvent>(0);
  ASSERT_TRUE(enqueue_job(worker.sender, greedy_chat(chat_model, std::move(tx), 3)));

  for (auto& refused : oversized) {
    const auto events = collect_stream(refused);
    ASSERT_EQ(events.size(), 1u);
    const auto* error = std::get_if<WorkerError>(&events.front());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, std::string(kInputTooLargeCode));
    EXPECT_TRUE(error->bad_request);
    EXPECT_TRUE(error->message.starts_with("prompt 长度至少 ")) << error->message;
    EXPECT_NE(error->message.find("超过上下文窗口上限 1024"), std::string::npos) << error->message;
  }
  const auto events = collect_stream(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<ChatDone>(events.back()));
}

}  // namespace
}  // namespace ardvex::serve
