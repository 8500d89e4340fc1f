// How background work reaches the state: it runs off the UI thread on the
// pool, never touches `Desktop` or a widget, and hands its result to the UI
// thread as a queued update. When the frame is gone (window closed) the
// result is dropped silently. Results of work that has a generation counter
// are applied only while the counter still holds the task's value.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <memory>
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

// Whether a result carrying `generation` is still current for `counter`.
inline bool is_current(const Desktop& state, uint64_t Desktop::*counter, uint64_t generation) {
  return state.*counter == generation;
}

// Runs `apply(Frame&)` only while the counter holds `generation`; a stale
// result changes nothing and asks for no render. True when it was applied.
template <class Apply>
bool apply_if_current(Frame& frame, uint64_t Desktop::*counter, uint64_t generation, Apply&& apply) {
  if (!is_current(frame.state(), counter, generation)) return false;
  std::forward<Apply>(apply)(frame);
  return true;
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
