// The engine page's sphere and its flow dots, painted with QPainter. While
// the engine runs and the widget is on screen each repaints itself about
// 30 times a second from its clock (injectable, so tests pick the instant);
// while it is off, hidden, or its window is minimised or covered, nothing
// repaints. What does not move (halo, core, glow disc) is painted once per
// size, theme and state into a pixmap; each frame only composes it with
// the rings. Both widgets stand on the engine page's card and paint its
// fill themselves, so a frame repaints nothing beneath them. The texts in
// the sphere are labels on top.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "views/engine/loaded_model_line.hpp"

class QLabel;
class QPainter;

namespace ardvex::desktop {

class EllipsisLabel;

// Seconds on any steady scale.
using AnimationClock = std::function<double()>;

// Repaints on a frame timer while running and shown.
class AnimatedWidget : public QWidget {
  Q_OBJECT
 public:
  AnimatedWidget(AnimationClock clock, QWidget* parent);
  void set_running(bool running);
  bool running() const { return running_; }
  bool animating() const { return frame_timer_.isActive(); }

 protected:
  double now() const { return clock_(); }
  // The card's fill over the whole box.
  void paint_backdrop(QPainter& painter) const;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow_visibility();
  void next_frame();

  AnimationClock clock_;
  QTimer frame_timer_;
  bool running_ = false;
};

// A picture painted once and kept while its key holds.
struct CachedLayer {
  QPixmap pixmap;
  QString key;
};

class EngineSphere : public AnimatedWidget {
  Q_OBJECT
 public:
  // The 176 px sphere in a box with room for its rings and halo.
  static constexpr int kBoxPx = 232;
  static constexpr int kSpherePx = 176;
  static constexpr int kCorePx = 132;

  explicit EngineSphere(AnimationClock clock, QWidget* parent = nullptr);
  void set(bool running, const LoadedLine& line);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QPixmap& still_layer();
  const QPixmap& glow_disc();

  QLabel* state_;
  QLabel* label_;
  EllipsisLabel* value_;
  CachedLayer still_;
  CachedLayer glow_;
};

class FlowDots : public AnimatedWidget {
  Q_OBJECT
 public:
  explicit FlowDots(AnimationClock clock, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ardvex::desktop
