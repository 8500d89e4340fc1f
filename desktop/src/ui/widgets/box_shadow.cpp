#include "ui/widgets/box_shadow.hpp"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ardvex::desktop {

namespace {

// How far a blurred edge reaches: two standard deviations (CSS blur / 2
// each) leave about 2 % of the colour, which no eye tells apart.
int blur_extent(double blur) {
  return static_cast<int>(std::ceil(std::max(0.0, blur)));
}

int spread_radius(int radius_px, double spread) {
  return std::max(0, radius_px + static_cast<int>(std::lround(spread)));
}

std::vector<float> gaussian_kernel(double blur) {
  const int extent = blur_extent(blur);
  const double sigma = std::max(0.5, blur / 2.0);
  std::vector<float> k(static_cast<size_t>(2 * extent + 1));
  double sum = 0;
  for (int i = -extent; i <= extent; ++i)
    sum += k[static_cast<size_t>(i + extent)] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  for (float& v : k) v = static_cast<float>(v / sum);
  return k;
}

// Blurs the alpha mask in place, rows then columns.
void blur_mask(std::vector<float>& mask, int w, int h, double blur) {
  const auto k = gaussian_kernel(blur);
  const int extent = static_cast<int>(k.size() / 2);
  std::vector<float> tmp(mask.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -extent; i <= extent; ++i) {
        const int xx = x + i;
        if (xx >= 0 && xx < w)
          acc += k[static_cast<size_t>(i + extent)] * mask[static_cast<size_t>(y * w + xx)];
      }
      tmp[static_cast<size_t>(y * w + x)] = acc;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -extent; i <= extent; ++i) {
        const int yy = y + i;
        if (yy >= 0 && yy < h)
          acc += k[static_cast<size_t>(i + extent)] * tmp[static_cast<size_t>(yy * w + x)];
      }
      mask[static_cast<size_t>(y * w + x)] = acc;
    }
}

// The box (spread applied) sits `extent` px inside the image on every side.
QImage render_shadow_image(QSize box, int radius, double blur, QColor color) {
  const int extent = blur_extent(blur);
  const int w = box.width() + 2 * extent;
  const int h = box.height() + 2 * extent;
  if (w <= 0 || h <= 0) return {};
  QImage shape(w, h, QImage::Format_ARGB32_Premultiplied);
  shape.fill(0);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(extent, extent, box.width(), box.height()), radius, radius);
    p.fillPath(path, QColor(0, 0, 0, 255));
  }
  std::vector<float> mask(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
    for (int x = 0; x < w; ++x) mask[static_cast<size_t>(y * w + x)] = static_cast<float>(qAlpha(line[x])) / 255.0f;
  }
  if (blur > 0) blur_mask(mask, w, h, blur);
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float a = mask[static_cast<size_t>(y * w + x)] * static_cast<float>(color.alphaF());
      line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(),
                                   std::clamp(static_cast<int>(a * 255.0f + 0.5f), 0, 255)));
    }
  }
  return out;
}

struct SliceKey {
  int radius;
  int blur_milli;
  QRgb color;
  bool operator==(const SliceKey&) const = default;
};
size_t qHash(const SliceKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.radius, k.blur_milli, k.color);
}

// The smallest box whose shadow holds every corner and one stretchable
// middle row and column; UI thread only, one entry per layer and theme.
struct NineSlice {
  QPixmap pixmap;
  int margin = 0;  // slice width at each side
};
const NineSlice& nine_slice(int radius, double blur, QColor color) {
  static QHash<SliceKey, NineSlice> cache;
  const SliceKey key{radius, static_cast<int>(blur * 1000.0), color.rgba()};
  auto it = cache.find(key);
  if (it == cache.end()) {
    const int extent = blur_extent(blur);
    const int corner = radius + extent;
    const int side = 2 * corner + 1;
    NineSlice slice;
    slice.pixmap = QPixmap::fromImage(render_shadow_image(QSize(side, side), radius, blur, color));
    slice.margin = corner + extent;
    it = cache.insert(key, slice);
  }
  return *it;
}

void draw_nine_slice(QPainter& p, const QRect& target, const NineSlice& s) {
  const int m = s.margin;
  const QPixmap& px = s.pixmap;
  const int pw = px.width(), ph = px.height();
  const int tw = target.width(), th = target.height();
  const int x0 = target.left(), y0 = target.top();
  const int xs[] = {0, m, pw - m, pw};
  const int ys[] = {0, m, ph - m, ph};
  const int xt[] = {x0, x0 + m, x0 + tw - m, x0 + tw};
  const int yt[] = {y0, y0 + m, y0 + th - m, y0 + th};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const QRect from(xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r]);
      const QRect to(xt[c], yt[r], xt[c + 1] - xt[c], yt[r + 1] - yt[r]);
      if (!to.isEmpty()) p.drawPixmap(to, px, from);
    }
}

// The box of the layer (target rect in parent coordinates, spread and
// offset applied).
QRect layer_box(const QRect& target, const Shadow& layer) {
  const int s = static_cast<int>(std::lround(layer.spread));
  return target.adjusted(-s, -s, s, s)
      .translated(static_cast<int>(std::lround(layer.x)), static_cast<int>(std::lround(layer.y)));
}

bool same_layers(const ShadowLayers& a, const ShadowLayers& b) {
  const auto same = [](const Shadow& x, const Shadow& y) {
    return x.x == y.x && x.y == y.y && x.blur == y.blur && x.spread == y.spread &&
           x.color.light.rgb == y.color.light.rgb && x.color.light.alpha == y.color.light.alpha &&
           x.color.dark.rgb == y.color.dark.rgb && x.color.dark.alpha == y.color.dark.alpha;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

}  // namespace

QImage render_box_shadow(QSize size, int radius_px, const Shadow& layer) {
  const int s = static_cast<int>(std::lround(layer.spread));
  return render_shadow_image(size.grownBy(QMargins(s, s, s, s)), spread_radius(radius_px, layer.spread),
                             layer.blur, to_qcolor(layer.color.pick()));
}

ShadowLayers medium_shadow() {
  constexpr ColorPair kTenthBlack{{0x000000, 0x1A}, {0x000000, 0x1A}};
  return {{kTenthBlack, 0, 4, 6, -1}, {kTenthBlack, 0, 2, 4, -2}};
}

BoxShadow::BoxShadow(QWidget* target, int radius_px, ShadowHost host)
    : QWidget(target->parentWidget()), target_(target), radius_px_(radius_px), host_kind_(host) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  connect(target, &QObject::destroyed, this, &QObject::deleteLater);
  painted_light_ = light_theme();
  follow();
}

namespace {
// A container that paints nothing of its own: a plain QWidget without a
// styled or filled background.
bool paints_nothing(const QWidget* w) {
  return w->metaObject() == &QWidget::staticMetaObject && !w->isWindow() &&
         !w->testAttribute(Qt::WA_StyledBackground) && !w->autoFillBackground();
}
}  // namespace

QWidget* BoxShadow::host_for_target() const {
  QWidget* host = target_->parentWidget();
  if (host_kind_ == ShadowHost::Parent) return host;
  while (host && paints_nothing(host) && host->parentWidget()) host = host->parentWidget();
  return host;
}

QWidget* BoxShadow::child_of_host(QWidget* host) const {
  QWidget* child = target_;
  while (child && child->parentWidget() != host) child = child->parentWidget();
  return child;
}

void BoxShadow::watch_chain(QWidget* host) {
  std::vector<QPointer<QWidget>> chain;
  for (QWidget* w = target_; w && w != host; w = w->parentWidget()) chain.emplace_back(w);
  if (chain == watched_) return;
  for (const QPointer<QWidget>& w : watched_)
    if (w) w->removeEventFilter(this);
  watched_ = std::move(chain);
  for (const QPointer<QWidget>& w : watched_) w->installEventFilter(this);
}

QRect BoxShadow::target_box() const {
  if (!target_ || !parentWidget()) return {};
  return QRect(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size());
}

void BoxShadow::set_layers(ShadowLayers layers) {
  if (same_layers(layers, layers_)) return;
  layers_ = std::move(layers);
  follow();
  update();
}

void BoxShadow::render_theme() {
  if (painted_light_ == light_theme()) return;
  painted_light_ = light_theme();
  update();
}

QRect BoxShadow::painted_area() const {
  if (!target_) return {};
  const QRect box = target_box();
  QRect area;
  for (const Shadow& layer : layers_) {
    const int e = blur_extent(layer.blur);
    area |= layer_box(box, layer).adjusted(-e, -e, e, e);
  }
  return area;
}

void BoxShadow::follow() {
  if (!target_) return;
  QWidget* host = host_for_target();
  if (parentWidget() != host) setParent(host);
  watch_chain(host);
  if (!parentWidget()) {
    hide();
    return;
  }
  const QRect area = painted_area();
  if (geometry() != area) setGeometry(area);
  if (QWidget* under = child_of_host(host)) stackUnder(under);
  setVisible(!layers_.empty() && target_->isVisibleTo(host));
}

bool BoxShadow::eventFilter(QObject* watched, QEvent* event) {
  if (std::ranges::any_of(watched_, [watched](const QPointer<QWidget>& w) { return w.data() == watched; })) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      // A widget hidden or shown while its window is not yet created gets
      // only these: a glow that missed them would stay at the size a new
      // widget starts with.
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
      case QEvent::ParentChange:
      case QEvent::ZOrderChange:
        follow();
        break;
      default:
        break;
    }
  }
  return false;
}

void BoxShadow::paintEvent(QPaintEvent*) {
  if (!target_) return;
  QPainter p(this);
  painted_light_ = light_theme();
  const QPoint origin = geometry().topLeft();
  const QRect target = target_box();
  for (const Shadow& layer : layers_) {
    const int e = blur_extent(layer.blur);
    const QRect box = layer_box(target, layer);
    const QRect area = box.adjusted(-e, -e, e, e).translated(-origin);
    const int radius = spread_radius(radius_px_, layer.spread);
    const QColor color = to_qcolor(layer.color.pick());
    const NineSlice& slice = nine_slice(radius, layer.blur, color);
    if (area.width() >= 2 * slice.margin + 1 && area.height() >= 2 * slice.margin + 1)
      draw_nine_slice(p, area, slice);
    else  // smaller than the slices: drawn whole (rare, small)
      p.drawImage(area.topLeft(), render_shadow_image(box.size(), radius, layer.blur, color));
  }
}

}  // namespace ardvex::desktop
