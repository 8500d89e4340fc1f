#include "views/engine/engine_sphere.hpp"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "views/engine/engine_animation.hpp"

namespace ardvex::desktop {
namespace {

// The rings grow about 37 px a second and fade as they go, the glow and
// the dots change slower still: a frame every 150 ms moves a faint ring
// about 5 px, which reads as a steady drift; each frame wakes the program
// and the window system, which costs more than its painting, so frames are
// kept to what that drift needs.
constexpr std::chrono::milliseconds kFrameInterval{150};
constexpr int kDotPx = 8;
constexpr int kDotGapPx = 8;
constexpr int kSphereValueMaxPx = 112;
// Halo colours while running and while off.
constexpr ColorPair kHaloRunning = role::accent_glow;
constexpr ColorPair kHaloOff = role::nav_glow;

QString sphere_rules() {
  return QStringLiteral(
             "*[ui=\"sphere-state\"] { font-size: %1px; font-weight: 700; color: %2; background: "
             "transparent; }\n"
             "*[ui=\"sphere-line\"] { font-size: %3px; color: %4; background: transparent; }\n")
      .arg(kText2xl)
      .arg(css(Rgba{0xFFFFFF}))
      .arg(kTextXs)
      .arg(css(Rgba{0xFFFFFF, 0xCC}));
}
const RegisterStyleFragment kSphereStyle{StyleRank::Page, "engine-sphere", sphere_rules};

QColor with_opacity(Rgba color, double opacity) {
  QColor c = to_qcolor(color);
  c.setAlphaF(c.alphaF() * std::clamp(opacity, 0.0, 1.0));
  return c;
}

// A CSS linear gradient over `box`: the angle counts from the top,
// clockwise, and the line is as long as the box's extent along it.
QLinearGradient css_gradient(const QRectF& box, const LinearFill& fill) {
  const double rad = fill.angle_deg * std::numbers::pi / 180.0;
  const QPointF direction(std::sin(rad), -std::cos(rad));
  const double half = (std::abs(box.width() * std::sin(rad)) + std::abs(box.height() * std::cos(rad))) / 2.0;
  QLinearGradient gradient(box.center() - direction * half, box.center() + direction * half);
  for (const GradientStop& stop : fill.stops) gradient.setColorAt(stop.at, to_qcolor(stop.color));
  return gradient;
}

// A soft glow around the core: full strength out to the spread, then a
// Gaussian fall-off over the blur, as a box shadow around a circle looks.
void paint_halo(QPainter& painter, QPointF centre, double core_radius, double spread, double blur,
                Rgba color) {
  const double outer = core_radius + spread + blur;
  QRadialGradient gradient(centre, outer);
  const double solid = (core_radius + spread - blur / 2.0) / outer;
  gradient.setColorAt(0.0, to_qcolor(color));
  gradient.setColorAt(std::max(0.0, solid), to_qcolor(color));
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    const double x = static_cast<double>(i) / kSteps;
    const double at = solid + (1.0 - solid) * x;
    gradient.setColorAt(std::min(at, 1.0), with_opacity(color, std::exp(-4.0 * x * x) * (1.0 - x)));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(centre, outer, outer);
}

// Whether a frame painted now can reach the screen: not while the window
// is minimised or wholly covered (the platform then reports it unexposed).
bool window_shows_frames(const QWidget& widget) {
  const QWidget* top = widget.window();
  if (top->isMinimized()) return false;
  const QWindow* handle = top->windowHandle();
  return handle == nullptr || handle->isExposed();
}

// A 2 px ring as two 1 px circles side by side: a wide pen is stroked as a
// filled path, which Qt's raster engine hands to its worker threads on
// every frame; hairlines are drawn on this thread at a fraction of the cost.
void paint_ring(QPainter& painter, QPointF centre, double radius, const QColor& color) {
  QPen pen(color, 1.0);
  pen.setCosmetic(true);
  painter.setPen(pen);
  for (const double r : {radius - 0.5, radius + 0.5}) painter.drawEllipse(centre, r, r);
}

// The square around the centre that holds every circle of `radii`, with
// room to spare for antialiasing.
QRect square_around(QPointF centre, double radius) {
  constexpr double kSpare = 3.0;
  const int half = static_cast<int>(std::ceil(radius + kSpare));
  const QPoint c = centre.toPoint();
  return QRect(c.x() - half, c.y() - half, 2 * half, 2 * half);
}

// Qt's raster engine hands a blend of 96 rows or more to the global thread
// pool, and waking its threads costs more than a frame's blend: a frame is
// painted in bands of fewer rows.
constexpr int kPaintBandRows = 90;

// The radius a ring is drawn at.
double ring_radius(double seconds, double phase) {
  return ripple_frame(seconds, phase).size_px / 2.0 - 1.0;
}

// The key of a cached layer: what its picture depends on.
QString layer_key(const QWidget& widget, bool running) {
  return QStringLiteral("%1x%2@%3 %4 %5")
      .arg(widget.width())
      .arg(widget.height())
      .arg(widget.devicePixelRatioF())
      .arg(light_theme() ? 'l' : 'd')
      .arg(running ? 'r' : 'o');
}

// Keeps a label from painting itself: the sphere paints its text into its
// still layer instead, so a frame of the rings repaints no text.
class PaintedByParent : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }
};

// A transparent pixmap the widget's size at its pixel ratio, handed to
// `paint` unless `layer` already holds it for `key`.
template <class Paint>
const QPixmap& cached(CachedLayer& layer, const QWidget& widget, const QString& key, Paint paint) {
  if (layer.key == key && !layer.pixmap.isNull()) return layer.pixmap;
  const qreal ratio = widget.devicePixelRatioF();
  layer.pixmap = QPixmap(widget.size() * ratio);
  layer.pixmap.setDevicePixelRatio(ratio);
  layer.pixmap.fill(Qt::transparent);
  QPainter painter(&layer.pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
  layer.key = key;
  return layer.pixmap;
}

}  // namespace

FrameTicker::FrameTicker(QObject* parent) : QObject(parent) {
  timer_.setInterval(kFrameInterval);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void FrameTicker::set_playing(AnimatedWidget* widget, bool playing) {
  const auto it = std::ranges::find(playing_, widget);
  if (playing && it == playing_.end()) playing_.push_back(widget);
  if (!playing && it != playing_.end()) playing_.erase(it);
  if (playing_.empty()) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start();
  }
}

bool FrameTicker::plays(const AnimatedWidget* widget) const {
  return std::ranges::find(playing_, widget) != playing_.end();
}

void FrameTicker::tick() {
  for (AnimatedWidget* widget : playing_)
    if (window_shows_frames(*widget)) widget->update(widget->next_frame_region());
}

AnimatedWidget::AnimatedWidget(AnimationClock clock, FrameTicker& ticker, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), ticker_(&ticker) {
  // Each frame paints its whole box over the card's fill, so nothing
  // beneath (card, page, window) is repainted with it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

AnimatedWidget::~AnimatedWidget() {
  if (ticker_) ticker_->set_playing(this, false);
}

void AnimatedWidget::set_running(bool running) {
  if (running_ == running) return;
  running_ = running;
  follow_visibility();
  update();
}

void AnimatedWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  follow_visibility();
}

// Also sent, spontaneously, when the window is minimised; the widget still
// counts as visible then, so its frames stop here, not by the test in
// follow_visibility.
void AnimatedWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (ticker_) ticker_->set_playing(this, false);
}

void AnimatedWidget::follow_visibility() {
  if (ticker_) ticker_->set_playing(this, running_ && isVisible());
}

void AnimatedWidget::paint_backdrop(QPainter& painter) const {
  painter.fillRect(rect(), to_qcolor(role::card_bg.pick()));
}

EngineSphere::EngineSphere(AnimationClock clock, FrameTicker& ticker, QWidget* parent)
    : AnimatedWidget(std::move(clock), ticker, parent),
      state_(new QLabel),
      label_(new QLabel),
      value_(new EllipsisLabel(EllipsisBox::MaxWidth)) {
  setFixedSize(kBoxPx, kBoxPx);
  state_->setObjectName(QStringLiteral("engine-sphere-state"));
  label_->setObjectName(QStringLiteral("engine-sphere-label"));
  value_->setObjectName(QStringLiteral("engine-sphere-value"));
  state_->setProperty("ui", QStringLiteral("sphere-state"));
  label_->setProperty("ui", QStringLiteral("sphere-line"));
  value_->setProperty("ui", QStringLiteral("sphere-line"));
  value_->set_max_width_px(kSphereValueMaxPx);
  auto* painted_here = new PaintedByParent(this);
  for (QLabel* text : {state_, label_, static_cast<QLabel*>(value_)}) {
    text->setAlignment(Qt::AlignCenter);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->installEventFilter(painted_here);
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx / 4);
  column->addStretch(1);
  column->addWidget(state_, 0, Qt::AlignHCenter);
  column->addWidget(label_, 0, Qt::AlignHCenter);
  column->addWidget(value_, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

void EngineSphere::set(bool running, const LoadedLine& line) {
  const QString state = tr_key(running ? "engine.sphere.flowing" : "engine.sphere.idle");
  if (state_->text() != state) state_->setText(state);
  if (label_->text() != line.label) label_->setText(line.label);
  value_->set_full_text(line.value);
  value_->setVisible(!line.value.isEmpty());
  set_running(running);
  // The texts are painted by the sphere; a changed one shows at once.
  if (still_.key != still_layer_key()) update();
}

QString EngineSphere::still_layer_key() const {
  QString key = layer_key(*this, running());
  for (const QLabel* text : std::initializer_list<const QLabel*>{state_, label_, value_}) {
    if (!text->isVisibleTo(this)) continue;
    const QRect at = text->geometry();
    key += QStringLiteral("|%1,%2,%3,%4:").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
    key += text == value_ ? value_->shown_text() : text->text();
  }
  return key;
}

// The halo and the core: what stands still in either state.
const QPixmap& EngineSphere::still_layer() {
  const bool on = running();
  return cached(still_, *this, still_layer_key(), [this, on](QPainter& painter) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double core_radius = kCorePx / 2.0;
    if (on) {
      // The halo's blur is halved so that it fades out inside the box.
      paint_halo(painter, centre, core_radius, 8, 76 / 2.0, kHaloRunning.pick());
    } else {
      paint_halo(painter, centre, core_radius, 2, 44 / 2.0, kHaloOff.pick());
    }
    const QRectF core(centre.x() - core_radius, centre.y() - core_radius, kCorePx, kCorePx);
    painter.setPen(Qt::NoPen);
    painter.setBrush(css_gradient(core, on ? fill::accent_gradient_fill() : fill::engine_hero_gradient()));
    painter.drawEllipse(core);
    // The labels' texts where their layout put them, in their styled font.
    for (const QLabel* text : std::initializer_list<const QLabel*>{state_, label_, value_}) {
      if (!text->isVisibleTo(this)) continue;
      painter.setFont(text->font());
      painter.setPen(text->palette().color(text->foregroundRole()));
      painter.drawText(text->geometry(), static_cast<int>(text->alignment()),
                       text == value_ ? value_->shown_text() : text->text());
    }
  });
}

// The glow at full strength; each frame draws it at its breathing opacity.
const QPixmap& EngineSphere::glow_disc() {
  return cached(glow_, *this, layer_key(*this, true), [this](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(role::accent_wash.pick()));
    painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), kSpherePx / 2.0, kSpherePx / 2.0);
  });
}

// Where the rings of `radii` are drawn.
QRect rings_area(QPointF centre, const std::vector<double>& radii) {
  QRect area;
  for (const double r : radii) area |= square_around(centre, r);
  return area;
}

std::vector<double> ring_radii(double seconds) {
  std::vector<double> radii;
  for (const double phase : kRipplePhases) radii.push_back(ring_radius(seconds, phase));
  return radii;
}

QRegion EngineSphere::next_frame_region() const {
  if (!running() || painted_rings_.empty()) return rect();
  const QPointF centre(width() / 2.0, height() / 2.0);
  // The glow breathes out to its own edge, the rings leave their old
  // places for new ones; the halo's outer part and the corners stand still.
  // One square: each more piece of a region is one more piece to paint and
  // to hand to the window system.
  QRect changed = square_around(centre, kSpherePx / 2.0);
  changed |= rings_area(centre, painted_rings_);
  changed |= rings_area(centre, ring_radii(now()));
  return changed & rect();
}

void EngineSphere::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const bool on = running();
  const double seconds = on ? now() : 0.0;
  if (on) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Rings this repaint did not cover stay on screen until a frame does.
    const bool old_rings_stay = !event->region().contains(rings_area(centre, painted_rings_));
    std::vector<double> now_drawn = ring_radii(seconds);
    if (old_rings_stay) painted_rings_.insert(painted_rings_.end(), now_drawn.begin(), now_drawn.end());
    else painted_rings_ = std::move(now_drawn);
  } else {
    painted_rings_.clear();
  }
  const QPixmap& glow = glow_disc();
  const QPixmap& still = still_layer();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect asked = event->rect();
  for (int top = asked.top(); top <= asked.bottom(); top += kPaintBandRows) {
    painter.setClipRect(QRect(asked.left(), top, asked.width(), std::min(kPaintBandRows, asked.bottom() + 1 - top)));
    paint_backdrop(painter);
    if (on) {
      const QPointF centre(width() / 2.0, height() / 2.0);
      painter.setBrush(Qt::NoBrush);
      for (double phase : kRipplePhases) {
        const RippleFrame ring = ripple_frame(seconds, phase);
        paint_ring(painter, centre, ring_radius(seconds, phase),
                   with_opacity(role::accent_soft.pick(), ring.opacity));
      }
      painter.setOpacity(std::clamp(glow_opacity(seconds), 0.0, 1.0));
      // Only the disc: the rest of its picture is clear.
      const QRect disc = square_around(centre, kSpherePx / 2.0);
      const qreal ratio = glow.devicePixelRatio();
      painter.drawPixmap(disc, glow, QRectF(disc.topLeft() * ratio, disc.size() * ratio).toRect());
      painter.setOpacity(1.0);
    }
    painter.drawPixmap(0, 0, still);
  }
}

FlowDots::FlowDots(AnimationClock clock, FrameTicker& ticker, QWidget* parent)
    : AnimatedWidget(std::move(clock), ticker, parent) {
  constexpr int count = static_cast<int>(std::size(kFlowDotPhases));
  setFixedSize(count * kDotPx + (count - 1) * kDotGapPx, kDotPx);
}

void FlowDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_backdrop(painter);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double seconds = now();
  int x = 0;
  for (double phase : kFlowDotPhases) {
    painter.setBrush(with_opacity(role::accent_soft.pick(), flow_dot_opacity(seconds, phase)));
    painter.drawEllipse(QRectF(x, 0, kDotPx, kDotPx));
    x += kDotPx + kDotGapPx;
  }
}

}  // namespace ardvex::desktop
