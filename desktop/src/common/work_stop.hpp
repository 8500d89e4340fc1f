// How blocking work learns that the desktop is shutting down. The desktop's
// worker threads each carry a stop; the command runners wait on it beside
// their child's output, so a run in flight ends at once (its child killed
// and reaped) instead of at its time limit, and no new child starts once it
// is set. Work that must finish (a half-done models-folder move) carries it
// for its frame reads only: it learns that the window no longer answers,
// while its runs and pauses go on. Threads that are not the desktop's
// workers carry none.
#pragma once

#include <chrono>

namespace ardvex::desktop {

class WorkStop {
 public:
  WorkStop();
  ~WorkStop();
  WorkStop(const WorkStop&) = delete;
  WorkStop& operator=(const WorkStop&) = delete;

  // Callable from any thread; lasting.
  void request();
  bool requested() const;
  // Becomes readable once requested, for poll(); -1 when no pipe could be made.
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

enum class StopReach {
  RunsAndReads,  // runs, pauses and frame reads end at the stop
  ReadsOnly,     // only frame reads do: the work must finish
};

// The stop that the calling thread's runs and pauses obey, or none.
const WorkStop* current_run_stop();
// Whether the calling thread's stop has been requested, whatever its reach:
// the frame answers no more reads.
bool work_stop_requested();
// Sleeps for `time`, or less when the stop of the calling thread's runs
// comes first.
void sleep_unless_stopped(std::chrono::milliseconds time);

// Gives the calling thread `stop` for the scope's length.
class WorkStopScope {
 public:
  explicit WorkStopScope(const WorkStop& stop, StopReach reach = StopReach::RunsAndReads);
  ~WorkStopScope();
  WorkStopScope(const WorkStopScope&) = delete;
  WorkStopScope& operator=(const WorkStopScope&) = delete;

 private:
  const WorkStop* previous_stop_;
  StopReach previous_reach_;
};

}  // namespace ardvex::desktop
