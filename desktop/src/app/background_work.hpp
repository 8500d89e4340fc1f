// The desktop's own threads for blocking work. Qt's painter takes threads
// from the global pool, so work that waits on a child or a socket never runs
// there: however many calls hang, painting keeps its threads. Three lanes:
// - queries: at most `query_workers` threads, first come first served; every
//   run there has a time limit, so a queue of hung calls drains;
// - long runs (downloads, imports, transcription, followers): a thread each,
//   bounded by their features, which run one at a time; a run that must not
//   be cut short (a half-done models-folder move) keeps running its child
//   and its last steps while the desktop shuts down;
// - ordered: one thread; preference saves run there one after the other.
// Shutting down sets the stop every worker carries (runs in flight end their
// child at once), drops queued queries, waits for the ordered saves (within
// the grace time, after which their runs are stopped too) and the runs that
// must finish, and joins every other thread that ends within the grace time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace ardvex::desktop {

inline constexpr std::size_t kQueryWorkers = 6;
// How long shutting down waits for threads that are not the ordered saves
// (an HTTP call that has no child to end) before leaving them to the
// program's end.
inline constexpr std::chrono::milliseconds kShutDownGrace{3000};

enum class LongWork { Stoppable, MustFinish };

class BackgroundWork {
 public:
  explicit BackgroundWork(std::size_t query_workers = kQueryWorkers);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Nothing starts once shut down.
  void start_query(std::function<void()> task);
  void start_long(std::function<void()> task, LongWork kind = LongWork::Stoppable);
  void start_in_order(std::function<void()> task);

  // Blocks until the ordered work queued so far has run.
  void wait_for_ordered_work();
  // No task queued or running in any lane.
  bool idle() const;
  // Threads of the query lane that exist now (never more than its bound).
  std::size_t query_threads() const;

  void shut_down();

  // The state the threads share; opaque outside this module.
  struct Shared;

 private:
  // Shared with the threads, which may outlive this object past the grace.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ardvex::desktop
