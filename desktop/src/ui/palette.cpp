#include "ui/palette.hpp"

#include <cmath>
#include <numbers>

namespace ardvex::desktop {

std::atomic<bool> UI_THEME_LIGHT{false};

QColor to_qcolor(Rgba c) {
  return QColor((c.rgb >> 16) & 0xFF, (c.rgb >> 8) & 0xFF, c.rgb & 0xFF, c.alpha);
}

QString css(Rgba c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg((c.rgb >> 16) & 0xFF)
      .arg((c.rgb >> 8) & 0xFF)
      .arg(c.rgb & 0xFF)
      .arg(c.alpha);
}

LinearFill FillPair::pick() const {
  if (light_theme()) return {angle_deg, {light_from, light_to}};
  return {angle_deg, {dark_from, dark_to}};
}

namespace fill {
namespace {
FillPair same(double angle, uint32_t from, uint32_t to) {
  return {angle, {{from}, 0}, {{to}, 1}, {{from}, 0}, {{to}, 1}};
}
}  // namespace

LinearFill accent_gradient_fill() {
  return same(160, 0x3A5C9C, 0x1A3466).pick();
}
LinearFill gold_gradient_fill() {
  return same(160, 0xECC98A, 0xD9A441).pick();
}
LinearFill sidebar_gradient() {
  return FillPair{180, {{0xF6F5F3}, 0}, {{0xEEECE6}, 1}, {{0x161519}, 0}, {{0x0D0C0F}, 1}}.pick();
}
LinearFill accent_glow_gradient() {
  return FillPair{
      140, {{0x22417E, 0x10}, 0}, {{0x22417E, 0x00}, 0.72}, {{0x4F6EA8, 0x3A}, 0}, {{0x4F6EA8, 0x00}, 0.72}}
      .pick();
}
LinearFill gold_glow_gradient() {
  return FillPair{
      315, {{0xE6B878, 0x16}, 0}, {{0xE6B878, 0x00}, 0.82}, {{0xD9A441, 0x3A}, 0}, {{0xD9A441, 0x00}, 0.82}}
      .pick();
}
LinearFill content_backdrop_gradient() {
  return FillPair{165, {{0xF6F5F3}, 0}, {{0xEFEEE9}, 1}, {{0x17161A}, 0}, {{0x0E0D10}, 1}}.pick();
}
LinearFill engine_hero_gradient() {
  return FillPair{160, {{0x9FBCDC}, 0}, {{0x35619A}, 1}, {{0x22447A}, 0}, {{0x101F40}, 1}}.pick();
}
}  // namespace fill

QString css(const LinearFill& f, double opacity) {
  // CSS angles: 0 points up, clockwise. The gradient line runs through the
  // box centre in bounding-box coordinates.
  const double rad = f.angle_deg * std::numbers::pi / 180.0;
  const double dx = std::sin(rad) / 2.0;
  const double dy = -std::cos(rad) / 2.0;
  QString out = QStringLiteral("qlineargradient(x1:%1, y1:%2, x2:%3, y2:%4")
                    .arg(0.5 - dx, 0, 'f', 3)
                    .arg(0.5 - dy, 0, 'f', 3)
                    .arg(0.5 + dx, 0, 'f', 3)
                    .arg(0.5 + dy, 0, 'f', 3);
  for (const GradientStop& s : f.stops) {
    Rgba c = s.color;
    c.alpha = static_cast<uint8_t>(std::lround(c.alpha * opacity));
    out += QStringLiteral(", stop:%1 %2").arg(s.at, 0, 'f', 2).arg(css(c));
  }
  out += QLatin1Char(')');
  return out;
}

}  // namespace ardvex::desktop
