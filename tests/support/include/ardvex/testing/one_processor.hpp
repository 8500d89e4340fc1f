// Confines the calling thread to a single processor of those it may use, for
// as long as the object lives, so that a test can see what a process
// confined to fewer processors than the machine has does.
#pragma once

#include <sched.h>

namespace ardvex::testing {

class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
    int first = 0;
    while (!CPU_ISSET(first, &saved_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  // False when the thread's processors could not be read or changed.
  bool pinned() const { return pinned_; }
  // How many processors the thread could use before.
  int usable_before() const { return CPU_COUNT(&saved_); }

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

}  // namespace ardvex::testing
