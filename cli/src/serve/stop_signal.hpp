// A stop request for background loops that sleep in steps: each loop sleeps
// through it and ends as soon as stop() is called, not at its next wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ardvex::serve {

class StopSignal {
 public:
  // False when stop() was called meanwhile.
  bool sleep_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_; });
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace ardvex::serve
