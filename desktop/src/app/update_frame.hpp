// The update frame: the only place where `Desktop` changes. A handler (a
// control's click or a background result) runs with exclusive access on the
// UI thread and says whether it changed something shown; the requests of one
// turn of the event loop are gathered into a single render pass, which
// brings the widgets in line with the state.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/desktop.hpp"

namespace ardvex::desktop {

// What handlers may ask of the world outside the state.
struct DesktopHost {
  std::filesystem::path cli_program;
  std::function<void(const QString&)> set_window_title = [](const QString&) {};
  std::function<void()> apply_theme = [] {};
};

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

class UpdateFrame : public QObject {
  Q_OBJECT
 public:
  UpdateFrame(Desktop state, DesktopHost host, QObject* parent = nullptr);

  const Desktop& state() const { return state_; }
  DesktopHost& host() { return host_; }

  // Runs `handler(Frame&)` and returns its value. Updates never nest: a
  // handler that needs another update queues it (post_to_frame).
  template <class Handler>
  decltype(auto) update(Handler&& handler) {
    Q_ASSERT(!in_update_);
    in_update_ = true;
    struct Leave {
      bool& flag;
      ~Leave() { flag = false; }
    } leave{in_update_};
    Frame frame(state_, *this);
    return std::forward<Handler>(handler)(frame);
  }

  void request_render();

 Q_SIGNALS:
  // One per gathered batch of render requests.
  void render_due();

 private:
  Desktop state_;
  DesktopHost host_;
  bool in_update_ = false;
  bool render_pending_ = false;
};

}  // namespace ardvex::desktop
