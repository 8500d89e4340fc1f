// The update frame: the only place where `Desktop` changes. A handler (a
// control's click or a background result) runs with exclusive access on the
// UI thread and says whether it changed something shown; render requests
// are gathered into passes, at most one per 16 ms, which bring the widgets
// in line with the state.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/background_work.hpp"
#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "common/crash_hook.hpp"

namespace ardvex::desktop {

class UpdateFrame;

// Handed to a handler for the length of one update.
class Frame {
 public:
  Frame(Desktop& state, UpdateFrame& owner) : state_(state), owner_(owner) {}
  Desktop& state() { return state_; }
  UpdateFrame& owner() { return owner_; }
  DesktopHost& host();
  // Asks for a render pass after the handler; a handler that changed
  // nothing visible does not call it.
  void rerender();

 private:
  Desktop& state_;
  UpdateFrame& owner_;
};

// The shortest time between two render passes: a burst of results (a
// streamed answer, progress) renders at most once per frame of the screen.
inline constexpr std::chrono::milliseconds kRenderInterval{16};

class UpdateFrame : public QObject {
  Q_OBJECT
 public:
  UpdateFrame(Desktop state, DesktopHost host, QObject* parent = nullptr);
  ~UpdateFrame() override;

  const Desktop& state() const { return state_; }
  DesktopHost& host() { return host_; }

  // Runs `handler(Frame&)` and returns its value. Updates never nest: a
  // handler that needs another update queues it (post_to_frame); nesting is
  // a fault that ends the program.
  template <class Handler>
  decltype(auto) update(Handler&& handler) {
    if (in_update_) desktop_panic("update frame entered while an update was running");
    in_update_ = true;
    struct Leave {
      bool& flag;
      ~Leave() { flag = false; }
    } leave{in_update_};
    Frame frame(state_, *this);
    return std::forward<Handler>(handler)(frame);
  }
  bool in_update() const { return in_update_; }

  void request_render();
  // Emits a pending render pass now (tests and the screenshot tool).
  void flush();

  // The desktop's threads for blocking work (background.hpp starts work
  // there); shut down with the frame.
  BackgroundWork& work() { return work_; }
  const BackgroundWork& work() const { return work_; }

  // Work that must run one after the other off the UI thread (preference
  // saves: the last choice is the one written).
  void run_in_order(std::function<void()> work);
  // Blocks until the ordered work queued so far has run.
  void wait_for_ordered_work();

 Q_SIGNALS:
  // One per render pass.
  void render_due();

 private:
  void emit_render();

  Desktop state_;
  DesktopHost host_;
  bool in_update_ = false;
  QTimer render_timer_;
  QElapsedTimer since_render_;
  BackgroundWork work_;
};

}  // namespace ardvex::desktop
