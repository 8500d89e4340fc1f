// The stop switch of a run whose request is in flight on another thread:
// the run takes a fresh flag when it starts and hands it to its upload;
// Stop, Cancel or a newer run set it, so the connection is closed and the
// engine drops the job instead of finishing work nobody will read.
#pragma once

#include <atomic>
#include <memory>

namespace ardvex::desktop {

class RequestStop {
 public:
  using Flag = std::shared_ptr<const std::atomic<bool>>;

  // Sets the previous run's flag and returns a new, clear one.
  Flag arm() {
    trip();
    current_ = std::make_shared<std::atomic<bool>>(false);
    return current_;
  }
  // Sets the current run's flag; nothing when no run armed one.
  void trip() {
    if (current_) current_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> current_;
};

}  // namespace ardvex::desktop
