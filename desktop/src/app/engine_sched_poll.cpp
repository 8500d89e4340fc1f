#include "app/engine_sched_poll.hpp"

#include "app/background.hpp"

namespace ardvex::desktop {
namespace {

void poll_once(QPointer<UpdateFrame> weak) {
  if (!weak) return;
  run_in_background(
      *weak, [] { return query_engine_sched_json(); },
      [](Frame& f, std::optional<EngineSchedView> snapshot) {
        if (!apply_engine_schedule(f, std::move(snapshot))) return;
        QPointer<UpdateFrame> again(&f.owner());
        f.host().start_timer(kSchedPollInterval, [again] { poll_once(again); });
      });
}

}  // namespace

bool apply_engine_schedule(Frame& frame, std::optional<EngineSchedView> snapshot) {
  Desktop& d = frame.state();
  frame.rerender();
  if (d.workspace.transcribing || d.workspace.ocr_busy) {
    d.engine.engine_sched = std::move(snapshot);
    return true;
  }
  d.engine.engine_sched.reset();
  d.engine.sched_poll_active = false;
  return false;
}

void ensure_engine_sched_poll(Frame& frame) {
  if (frame.state().engine.sched_poll_active) return;
  frame.state().engine.sched_poll_active = true;
  poll_once(QPointer<UpdateFrame>(&frame.owner()));
}

}  // namespace ardvex::desktop
