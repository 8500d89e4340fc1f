// The stop of a streamed request that a plain thread runs: the run takes a
// fresh flag when it starts, and Stop, Clear or a stale event set it, which
// closes the connection so the engine drops the job at once.
#pragma once

#include <atomic>
#include <memory>

namespace ardvex::desktop {

class StreamStop {
 public:
  // A new flag for a starting run; the previous run's is set first, so no
  // two runs of one feature stream at once.
  std::shared_ptr<std::atomic<bool>> arm() {
    request();
    flag_ = std::make_shared<std::atomic<bool>>(false);
    return flag_;
  }
  // Stops the run in flight, if any.
  void request() {
    if (flag_) flag_->store(true);
    flag_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace ardvex::desktop
