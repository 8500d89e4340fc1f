#include "app/update_frame.hpp"

namespace ardvex::desktop {

DesktopHost& Frame::host() {
  return owner_.host();
}
void Frame::rerender() {
  owner_.request_render();
}

UpdateFrame::UpdateFrame(Desktop state, DesktopHost host, QObject* parent)
    : QObject(parent), state_(std::move(state)), host_(std::move(host)) {
  render_timer_.setSingleShot(true);
  connect(&render_timer_, &QTimer::timeout, this, &UpdateFrame::emit_render);
}

UpdateFrame::~UpdateFrame() {
  // While the state still lives: runs in flight end their children, saves
  // in flight finish (each run is bounded by its time limit).
  work_.shut_down();
}

void UpdateFrame::request_render() {
  if (render_timer_.isActive()) return;
  // The first pass after a quiet spell comes at the next turn of the loop;
  // passes that follow keep the interval.
  qint64 wait = 0;
  if (since_render_.isValid()) wait = std::max<qint64>(0, kRenderInterval.count() - since_render_.elapsed());
  render_timer_.start(static_cast<int>(wait));
}

void UpdateFrame::flush() {
  if (!render_timer_.isActive()) return;
  render_timer_.stop();
  emit_render();
}

void UpdateFrame::emit_render() {
  since_render_.start();
  Q_EMIT render_due();
}

void UpdateFrame::run_in_order(std::function<void()> work) {
  work_.start_in_order(std::move(work));
}

void UpdateFrame::wait_for_ordered_work() {
  work_.wait_for_ordered_work();
}

}  // namespace ardvex::desktop
