#include "app/background_work.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ardvex/common/thread_name.hpp"
#include "common/work_stop.hpp"

namespace ardvex::desktop {

struct BackgroundWork::Shared {
  explicit Shared(std::size_t bound) : query_bound(bound == 0 ? 1 : bound) {}

  struct Thread {
    std::thread handle;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  mutable std::mutex lock;
  // A task was queued in the lane, or closing began. One each: a notice
  // meant for a query must not be taken by the ordered thread.
  std::condition_variable query_wake;
  std::condition_variable ordered_wake;
  std::condition_variable settled;  // a task or a thread ended
  std::deque<std::function<void()>> queries;
  std::deque<std::function<void()>> ordered;
  const std::size_t query_bound;
  std::size_t query_threads = 0;
  std::size_t idle_query_threads = 0;
  bool ordered_thread = false;
  std::size_t pending = 0;          // queued or running, every lane
  std::size_t ordered_pending = 0;  // queued or running in the ordered lane
  std::size_t must_finish_pending = 0;
  bool closing = false;
  std::vector<Thread> threads;
  WorkStop stop;
  // The saves' own stop, asked for only when they outlast the grace while
  // shutting down: a save whose `ardvex` hangs ends then, not at its limit.
  WorkStop ordered_stop;
};

namespace {

using Shared = BackgroundWork::Shared;
using Lock = std::unique_lock<std::mutex>;

// Runs `task` and lets it go before the lock is taken again, so that its
// captures (a child handle, a frame pointer) end on this thread.
void run_and_release(std::function<void()>& task) {
  task();
  task = nullptr;
}

// One task ended: counted off, and waiters told. `also` is the lane's own
// count, if it keeps one.
void task_ended(Shared& shared, std::size_t Shared::*also = nullptr) {
  Lock lock(shared.lock);
  --shared.pending;
  if (also) --(shared.*also);
  shared.settled.notify_all();
}

void query_loop(const std::shared_ptr<Shared>& shared) {
  platform::set_thread_name("desktop-query");
  const WorkStopScope scope(shared->stop);
  for (;;) {
    std::function<void()> task;
    {
      Lock lock(shared->lock);
      ++shared->idle_query_threads;
      shared->query_wake.wait(lock, [&] { return shared->closing || !shared->queries.empty(); });
      --shared->idle_query_threads;
      if (shared->queries.empty()) return;
      task = std::move(shared->queries.front());
      shared->queries.pop_front();
    }
    run_and_release(task);
    task_ended(*shared);
  }
}

// Saves carry a stop of their own: the last choice is written even while
// quitting, unless its runs still hang when the grace is over.
void ordered_loop(const std::shared_ptr<Shared>& shared) {
  platform::set_thread_name("desktop-ordered");
  const WorkStopScope scope(shared->ordered_stop);
  for (;;) {
    std::function<void()> task;
    {
      Lock lock(shared->lock);
      shared->ordered_wake.wait(lock, [&] { return shared->closing || !shared->ordered.empty(); });
      if (shared->ordered.empty()) return;
      task = std::move(shared->ordered.front());
      shared->ordered.pop_front();
    }
    run_and_release(task);
    task_ended(*shared, &Shared::ordered_pending);
  }
}

// Starts `body` on a new thread recorded in the list; ended threads are
// joined first so that the list stays as long as the live ones. Called with
// the lock held.
template <class Body>
void add_thread(const std::shared_ptr<Shared>& shared, Body body) {
  std::erase_if(shared->threads, [](Shared::Thread& t) {
    if (!t.ended->load()) return false;
    t.handle.join();
    return true;
  });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread handle([shared, ended, body = std::move(body)]() mutable {
    body(shared);
    Lock lock(shared->lock);
    ended->store(true);
    shared->settled.notify_all();
  });
  shared->threads.push_back(Shared::Thread{std::move(handle), std::move(ended)});
}

}  // namespace

BackgroundWork::BackgroundWork(std::size_t query_workers) : shared_(std::make_shared<Shared>(query_workers)) {}

BackgroundWork::~BackgroundWork() { shut_down(); }

void BackgroundWork::start_query(std::function<void()> task) {
  Lock lock(shared_->lock);
  if (shared_->closing) return;
  shared_->queries.push_back(std::move(task));
  ++shared_->pending;
  // A new thread only when none waits, up to the bound; past it the task
  // queues behind the running ones.
  if (shared_->idle_query_threads < shared_->queries.size() && shared_->query_threads < shared_->query_bound) {
    ++shared_->query_threads;
    add_thread(shared_, query_loop);
  }
  shared_->query_wake.notify_one();
}

void BackgroundWork::start_long(std::function<void()> task, LongWork kind) {
  Lock lock(shared_->lock);
  if (shared_->closing) return;
  ++shared_->pending;
  const bool must_finish = kind == LongWork::MustFinish;
  if (must_finish) ++shared_->must_finish_pending;
  add_thread(shared_, [task = std::move(task), must_finish](const std::shared_ptr<Shared>& shared) mutable {
    platform::set_thread_name("desktop-long");
    {
      const WorkStopScope scope(shared->stop, must_finish ? StopReach::ReadsOnly : StopReach::RunsAndReads);
      run_and_release(task);
    }
    task_ended(*shared, must_finish ? &Shared::must_finish_pending : nullptr);
  });
}

void BackgroundWork::start_in_order(std::function<void()> task) {
  Lock lock(shared_->lock);
  if (shared_->closing) return;
  shared_->ordered.push_back(std::move(task));
  ++shared_->pending;
  ++shared_->ordered_pending;
  if (!shared_->ordered_thread) {
    shared_->ordered_thread = true;
    add_thread(shared_, ordered_loop);
  }
  shared_->ordered_wake.notify_one();
}

void BackgroundWork::wait_for_ordered_work() {
  Lock lock(shared_->lock);
  shared_->settled.wait(lock, [&] { return shared_->ordered_pending == 0; });
}

bool BackgroundWork::idle() const {
  Lock lock(shared_->lock);
  return shared_->pending == 0;
}

std::size_t BackgroundWork::query_threads() const {
  Lock lock(shared_->lock);
  return shared_->query_threads;
}

void BackgroundWork::shut_down() {
  std::deque<std::function<void()>> dropped;
  {
    Lock lock(shared_->lock);
    if (shared_->closing) return;
    shared_->closing = true;
    dropped = std::move(shared_->queries);
    shared_->queries.clear();
    shared_->pending -= dropped.size();
  }
  shared_->stop.request();
  shared_->query_wake.notify_all();
  shared_->ordered_wake.notify_all();
  // Dropped on this thread, outside the lock: a task may own a child.
  dropped.clear();
  {
    Lock lock(shared_->lock);
    const auto saves_done = [&] { return shared_->ordered_pending == 0; };
    if (!shared_->settled.wait_for(lock, kShutDownGrace, saves_done)) {
      lock.unlock();
      shared_->ordered_stop.request();
      lock.lock();
    }
    shared_->settled.wait(lock, [&] { return saves_done() && shared_->must_finish_pending == 0; });
  }
  std::vector<Shared::Thread> threads;
  {
    Lock lock(shared_->lock);
    const auto deadline = std::chrono::steady_clock::now() + kShutDownGrace;
    shared_->settled.wait_until(lock, deadline, [&] {
      return std::ranges::all_of(shared_->threads, [](const Shared::Thread& t) { return t.ended->load(); });
    });
    threads = std::move(shared_->threads);
    shared_->threads.clear();
  }
  for (Shared::Thread& t : threads) {
    if (t.ended->load()) {
      t.handle.join();
    } else {
      // Still in a call that has no child to end; it holds its own share of
      // the state and ends with the program.
      t.handle.detach();
    }
  }
}

}  // namespace ardvex::desktop
