// The engine page's sphere and its flow dots, painted with QPainter. While
// the engine runs each repaints itself about 60 times a second from its
// clock (injectable, so tests pick the instant); while it is off nothing
// moves and no timer runs. The texts in the sphere are labels on top.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "views/engine/loaded_model_line.hpp"

class QLabel;

namespace ardvex::desktop {

class EllipsisLabel;

// Seconds on any steady scale.
using AnimationClock = std::function<double()>;

// Repaints on a 16 ms timer while running.
class AnimatedWidget : public QWidget {
  Q_OBJECT
 public:
  AnimatedWidget(AnimationClock clock, QWidget* parent);
  void set_running(bool running);
  bool running() const { return running_; }
  bool animating() const { return frame_timer_.isActive(); }

 protected:
  double now() const { return clock_(); }

 private:
  AnimationClock clock_;
  QTimer frame_timer_;
  bool running_ = false;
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
  QLabel* state_;
  QLabel* label_;
  EllipsisLabel* value_;
};

class FlowDots : public AnimatedWidget {
  Q_OBJECT
 public:
  explicit FlowDots(AnimationClock clock, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ardvex::desktop
