// How background work reaches the state: it runs off the UI thread on the
// desktop's own threads (background_work.hpp, never Qt's global pool, which
// painting needs), never touches `Desktop` or a widget, and hands its result
// to the UI thread as a queued update. When the frame is gone (window closed) the
// result is dropped silently. Results of work that has a generation counter
// are applied only while the counter still holds the task's value.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/update_frame.hpp"
#include "common/work_stop.hpp"

namespace ardvex::desktop {

// Queues `handler(Frame&)` to run in the frame on the UI thread.
inline void post_to_frame(QPointer<UpdateFrame> frame, std::function<void(Frame&)> handler) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [frame, handler = std::move(handler)] {
        if (frame) frame->update(handler);
      },
      Qt::QueuedConnection);
}

// Whether a result carrying `generation` is still current. `counter` reads
// the counter from the state: a member pointer (`&Desktop::account_generation`)
// or a getter into a feature's part (`[](const Desktop& d) { return d.kb.index_generation; }`).
template <class Counter>
bool is_current(const Desktop& state, Counter&& counter, uint64_t generation) {
  return static_cast<uint64_t>(std::invoke(std::forward<Counter>(counter), state)) == generation;
}

// Runs `apply(Frame&)` only while the counter holds `generation`; a stale
// result changes nothing and asks for no render. True when it was applied.
template <class Counter, class Apply>
bool apply_if_current(Frame& frame, Counter&& counter, uint64_t generation, Apply&& apply) {
  if (!is_current(frame.state(), std::forward<Counter>(counter), generation)) return false;
  std::forward<Apply>(apply)(frame);
  return true;
}

// The reading-handler form: a background task between two steps reads one
// value out of the state (a counter, a flag, a copy of a field) without
// changing it. Blocks until the UI thread has answered; nothing when the
// frame is gone. Calling it from the UI thread would wait for itself, so it
// is a fault there.
template <class Reader>
auto read_frame(QPointer<UpdateFrame> frame, Reader reader)
    -> std::optional<std::decay_t<std::invoke_result_t<Reader&, const Desktop&>>> {
  using Value = std::decay_t<std::invoke_result_t<Reader&, const Desktop&>>;
  QCoreApplication* app = QCoreApplication::instance();
  // After the application has gone (program end) there is no state to read.
  if (!app) return std::nullopt;
  if (QThread::currentThread() == app->thread()) desktop_panic("read_frame called on the UI thread");
  // The answer is waited for in short steps: once the application is going
  // down its event loop answers no more, while its destructor waits for
  // this very thread to end, so a plain blocking call would never return.
  auto value = std::make_shared<std::optional<Value>>();
  auto answered = std::make_shared<QSemaphore>(0);
  QMetaObject::invokeMethod(
      app,
      [frame, reader, value, answered]() mutable {
        if (frame) value->emplace(reader(frame->state()));
        answered->release();
      },
      Qt::QueuedConnection);
  // The same holds while the frame shuts down: it waits for this thread.
  while (!answered->tryAcquire(1, 50))
    if (QCoreApplication::closingDown() || work_stop_requested()) return std::nullopt;
  return std::move(*value);
}

// The dialog-request form: from inside a handler, asks the user for files
// or a folder; the platform dialog opens after the handler has returned and
// `on_choice(Frame&, DialogChoice)` runs as a later update (an empty choice
// when the user cancelled).
template <class OnChoice>
void request_dialog(Frame& frame, const DialogRequest& request, OnChoice on_choice) {
  QPointer<UpdateFrame> weak(&frame.owner());
  frame.host().open_dialog(request, [weak, on_choice = std::move(on_choice)](DialogChoice choice) mutable {
    post_to_frame(weak, [on_choice = std::move(on_choice), choice = std::move(choice)](Frame& f) mutable {
      on_choice(f, std::move(choice));
    });
  });
}

namespace background_detail {
// `work()` off the UI thread through `start`, then `apply(Frame&, result)`
// in the frame.
template <class Start, class Work, class Apply>
void run_then_apply(UpdateFrame& frame, Start start, Work work, Apply apply) {
  QPointer<UpdateFrame> weak(&frame);
  auto shared_work = std::make_shared<Work>(std::move(work));
  auto shared_apply = std::make_shared<Apply>(std::move(apply));
  start([weak, shared_work, shared_apply] {
    auto result = std::make_shared<decltype((*shared_work)())>((*shared_work)());
    post_to_frame(weak, [shared_apply, result](Frame& f) { (*shared_apply)(f, std::move(*result)); });
  });
}
}  // namespace background_detail

// `work()` in the query lane, then `apply(Frame&, result)` in the frame. For
// work whose runs have time limits (queries, settings calls).
template <class Work, class Apply>
void run_in_background(UpdateFrame& frame, Work work, Apply apply) {
  background_detail::run_then_apply(
      frame, [&frame](std::function<void()> task) { frame.work().start_query(std::move(task)); },
      std::move(work), std::move(apply));
}

// The same in the ordered lane, after every ordered task queued before it:
// for writes whose order matters (a history write and the Clear after it).
template <class Work, class Apply>
void run_in_order_in_background(UpdateFrame& frame, Work work, Apply apply) {
  background_detail::run_then_apply(
      frame, [&frame](std::function<void()> task) { frame.run_in_order(std::move(task)); }, std::move(work),
      std::move(apply));
}

// The same on a thread of its own, for work that lasts as long as the user
// lets it (a download, an import, a transcription, a long run's follower);
// `kind` says whether quitting stops it or waits for it.
template <class Work, class Apply>
void run_long_in_background(UpdateFrame& frame, Work work, Apply apply, LongWork kind = LongWork::Stoppable) {
  background_detail::run_then_apply(
      frame, [&frame, kind](std::function<void()> task) { frame.work().start_long(std::move(task), kind); },
      std::move(work), std::move(apply));
}

}  // namespace ardvex::desktop
