// A running inference worker for tests: its queue, activity time and slot,
// joined when the harness is dropped.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serve/worker.hpp"
#include "serve/worker/queue.hpp"

namespace ardvex::serve::test {

// Guards a test against a worker that never answers; not a timing check.
inline constexpr auto kHangGuard = std::chrono::seconds(120);

struct WorkerHarness {
  explicit WorkerHarness(WorkerEnv env, std::optional<std::string> initial = std::nullopt) {
    auto [tx, rx] = make_job_queue();
    sender = std::move(tx);
    thread = spawn_inference_worker(std::move(rx), std::move(initial), activity, slot, std::move(env));
  }
  ~WorkerHarness() { stop(); }
  // Returns once every job queued before it (and the preload) is done: a
  // diarization job is answered without touching the model.
  void sync() {
    auto [tx, rx] = make_oneshot<std::expected<std::vector<SpeakerSegment>, std::string>>();
    ASSERT_TRUE(sender.send(DiarizeJob{"sync", std::nullopt, {}, std::move(tx)}));
    std::optional<std::expected<std::vector<SpeakerSegment>, std::string>> out;
    ASSERT_EQ(rx.recv_for(kHangGuard, out), RecvStatus::Ready);
  }
  void stop() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }

  JobSender sender;
  ActivityTime activity{0};
  LoadedModelSlot slot;
  std::thread thread;
};

template <class T>
std::optional<T> wait_reply(OneShotReceiver<T>& rx) {
  std::optional<T> out;
  const auto status = rx.recv_for(kHangGuard, out);
  if (status == RecvStatus::Timeout) ADD_FAILURE() << "no reply from the worker";
  return out;
}

inline std::vector<ChatEvent> collect_stream(Receiver<ChatEvent>& rx) {
  std::vector<ChatEvent> events;
  for (;;) {
    std::optional<ChatEvent> event;
    const auto status = rx.recv_for(kHangGuard, event);
    if (status == RecvStatus::Timeout) {
      ADD_FAILURE() << "chat stream never ended";
      break;
    }
    if (status == RecvStatus::Closed) break;
    events.push_back(std::move(*event));
  }
  return events;
}

inline std::string joined_text(const std::vector<ChatEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<ChatText>(&e)) text += t->text;
  }
  return text;
}

inline ChatJob chat_job(std::optional<std::string> model, std::string user_text, Sender<ChatEvent> stream) {
  ChatJob job;
  job.messages.push_back({"user", std::move(user_text), {}, {}});
  job.model = std::move(model);
  job.stream = std::move(stream);
  return job;
}

}  // namespace ardvex::serve::test
