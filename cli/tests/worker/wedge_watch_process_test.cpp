// The runner's wedge watch over a real inference worker, each run in a child
// process of its own since a wedge ends the process: a generation that keeps
// stepping outlives the chat limit, one that stops stepping is ended.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <variant>

#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "fake_backend.hpp"
#include "serve/worker/queue.hpp"
#include "serve/worker/wedge_watch.hpp"
#include "worker_harness.hpp"

namespace ardvex::serve {
namespace {

using namespace std::chrono_literals;

// A chat job counts as wedged after three whole seconds without a step.
constexpr WedgeLimits kShortLimits{2, 0};
constexpr int kAnswerComplete = 0;
constexpr int kAnswerBroken = 3;
constexpr int kWedgeExit = 1;

// Runs one chat through a worker under the wedge watch; the exit status of
// the child that runs it.
int chat_under_watch(const std::string& model, const test::FakeScript& script) {
  auto world = std::make_shared<test::FakeWorld>();
  world->scripts[model] = script;
  StopSignal stop;
  std::thread watch([&stop] { watch_worker_wedge(stop, kShortLimits); });
  int status = kAnswerBroken;
  {
    test::WorkerHarness worker(test::fake_env(world), model);
    auto [tx, rx] = make_channel<ChatEvent>(0);
    if (enqueue_job(worker.sender, test::chat_job(std::nullopt, "long answer", std::move(tx)))) {
      const auto events = test::collect_stream(rx);
      if (!events.empty() && std::holds_alternative<ChatDone>(events.back())) status = kAnswerComplete;
    }
  }
  stop.stop();
  watch.join();
  return status;
}

// The child's exit status; a child that outlives the hang guard is killed
// and reads as -1.
int exit_status_within_guard(testing::ForkedChild& child) {
  auto status = std::async(std::launch::async, [&child] { return child.wait(); });
  if (status.wait_for(test::kHangGuard) != std::future_status::ready) child.kill();
  return status.get();
}

TEST(ServeWedgeWatch, WatchesAtAQuarterOfAShortLimit) {
  EXPECT_EQ(wedge_watch_interval(WedgeLimits{}), std::chrono::milliseconds(15'000));
  EXPECT_EQ(wedge_watch_interval(kShortLimits), std::chrono::milliseconds(500));
  EXPECT_EQ(wedge_watch_interval(WedgeLimits{0, 0}), std::chrono::milliseconds(100));
}

struct ServeWedgeWatchProcess : ::testing::Test {
  testing::TempHome home;
  testing::TempDir dir;
  std::string model = test::touch(dir.path() / "slow.gguf").string();
};

TEST_F(ServeWedgeWatchProcess, SlowGenerationThatKeepsSteppingCompletes) {
  test::FakeScript slow;
  // Six seconds in all, twice the limit, at a step every 150 ms.
  slow.pieces.assign(40, "tok");
  slow.piece_time = 150ms;
  testing::ForkedChild child([&](testing::ChildSignals&) { return chat_under_watch(model, slow); });
  EXPECT_EQ(exit_status_within_guard(child), kAnswerComplete);
}

TEST_F(ServeWedgeWatchProcess, GenerationThatStopsSteppingEndsTheProcess) {
  test::FakeScript stalled;
  // After its first piece the generation waits on a gate nobody opens.
  stalled.pieces.assign(4, "tok");
  stalled.gate = std::make_shared<test::Gate>();
  stalled.gate_after = 1;
  testing::ForkedChild child([&](testing::ChildSignals&) { return chat_under_watch(model, stalled); });
  EXPECT_EQ(exit_status_within_guard(child), kWedgeExit);
}

}  // namespace
}  // namespace ardvex::serve
