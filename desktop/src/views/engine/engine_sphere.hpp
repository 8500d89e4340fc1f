// The engine page's sphere and its flow dots, painted with QPainter. While
// the engine runs and the widget is on screen each repaints itself about
// 7 times a second from its clock (injectable, so tests pick the instant);
// while it is off, hidden, or its window is minimised or covered, nothing
// repaints. What does not move (halo, core, glow disc) is painted once per
// size, theme and state into a pixmap; each frame only composes it with
// the rings, and only where something moved since the last frame: the
// rings' old and new places and the glow's band around the core. Both
// widgets stand on the engine page's card and paint its fill themselves,
// so a frame repaints nothing beneath them. The texts in the sphere are
// painted with its still layer.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "views/engine/loaded_model_line.hpp"

class QLabel;
class QPainter;

namespace ardvex::desktop {

class EllipsisLabel;

// Seconds on any steady scale.
using AnimationClock = std::function<double()>;

// Repaints on a frame timer while running and shown.
class AnimatedWidget;

// The frame timer of the animated widgets of one page: every widget that
// plays is repainted on the same tick, so the window is painted and shown
// once per frame however many of them play.
class FrameTicker : public QObject {
  Q_OBJECT
 public:
  explicit FrameTicker(QObject* parent = nullptr);
  // Whether `widget` gets frames; the timer runs while any does.
  void set_playing(AnimatedWidget* widget, bool playing);
  bool plays(const AnimatedWidget* widget) const;

 private:
  void tick();

  QTimer timer_;
  std::vector<AnimatedWidget*> playing_;
};

class AnimatedWidget : public QWidget {
  Q_OBJECT
 public:
  AnimatedWidget(AnimationClock clock, FrameTicker& ticker, QWidget* parent);
  ~AnimatedWidget() override;
  void set_running(bool running);
  bool running() const { return running_; }
  bool animating() const { return ticker_ && ticker_->plays(this); }
  // What the next frame has to repaint: the part whose picture changed
  // since the last one painted.
  virtual QRegion next_frame_region() const { return rect(); }

 protected:
  double now() const { return clock_(); }
  // The card's fill over the whole box.
  void paint_backdrop(QPainter& painter) const;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow_visibility();

  AnimationClock clock_;
  // The page's; it may go before its widgets when the page is torn down.
  QPointer<FrameTicker> ticker_;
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

  EngineSphere(AnimationClock clock, FrameTicker& ticker, QWidget* parent = nullptr);
  void set(bool running, const LoadedLine& line);
  QRegion next_frame_region() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString still_layer_key() const;
  const QPixmap& still_layer();
  const QPixmap& glow_disc();

  QLabel* state_;
  QLabel* label_;
  EllipsisLabel* value_;
  CachedLayer still_;
  CachedLayer glow_;
  // The radii of the rings that may be on screen: those of the last frame,
  // and of earlier ones while a partial repaint left them in place. None
  // after a frame painted off, which the next frame repaints whole.
  std::vector<double> painted_rings_;
};

class FlowDots : public AnimatedWidget {
  Q_OBJECT
 public:
  FlowDots(AnimationClock clock, FrameTicker& ticker, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ardvex::desktop
