#include "app/update_frame.hpp"

#include <QTimer>

namespace ardvex::desktop {

DesktopHost& Frame::host() {
  return owner_.host();
}
void Frame::rerender() {
  owner_.request_render();
}

UpdateFrame::UpdateFrame(Desktop state, DesktopHost host, QObject* parent)
    : QObject(parent), state_(std::move(state)), host_(std::move(host)) {}

void UpdateFrame::request_render() {
  if (render_pending_) return;
  render_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    render_pending_ = false;
    Q_EMIT render_due();
  });
}

}  // namespace ardvex::desktop
