#include "ui/icons.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/qt_text.hpp"

namespace ardvex::desktop {

namespace {
QPixmap render_svg(const QByteArray& svg, int size_px, qreal dpr) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  const int device = static_cast<int>(size_px * dpr + 0.5);
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(dpr);
  return pixmap;
}
}  // namespace

QPixmap icon_pixmap(std::string_view name, const QColor& color, int size_px, qreal device_pixel_ratio) {
  QFile file(QStringLiteral(":/icons/") + to_qstring(name) + QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  return render_svg(svg, size_px, device_pixel_ratio);
}

QIcon themed_icon(std::string_view name, const QColor& color, int size_px) {
  QIcon icon;
  icon.addPixmap(icon_pixmap(name, color, size_px, 2.0));
  return icon;
}

QPixmap logo_pixmap(int size_px, qreal device_pixel_ratio) {
  QFile file(QStringLiteral(":/brand/logo.svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return render_svg(file.readAll(), size_px, device_pixel_ratio);
}

}  // namespace ardvex::desktop
