// How background work reaches the state: it runs off the UI thread on the
// pool, never touches `Desktop` or a widget, and hands its result to the UI
// thread as a queued update. When the frame is gone (window closed) the
// result is dropped silently. Results of work that has a generation counter
// are applied only while the counter still holds the task's value.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/update_frame.hpp"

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
  while (!answered->tryAcquire(1, 50))
    if (QCoreApplication::closingDown()) return std::nullopt;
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

// `work()` on the pool, then `apply(Frame&, result)` in the frame.
template <class Work, class Apply>
void run_in_background(UpdateFrame& frame, Work work, Apply apply) {
  QPointer<UpdateFrame> weak(&frame);
  auto shared_work = std::make_shared<Work>(std::move(work));
  auto shared_apply = std::make_shared<Apply>(std::move(apply));
  QThreadPool::globalInstance()->start([weak, shared_work, shared_apply] {
    auto result = std::make_shared<decltype((*shared_work)())>((*shared_work)());
    post_to_frame(weak, [shared_apply, result](Frame& f) { (*shared_apply)(f, std::move(*result)); });
  });
}

}  // namespace ardvex::desktop
