// Icons of the embedded SVG icon set (":/icons/<name>.svg"), painted in a
// given colour: the set strokes with "currentColor", which is replaced
// before rendering, so an icon follows the text colour of its element.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

namespace ardvex::desktop {

// A null pixmap when the set has no such icon.
QPixmap icon_pixmap(std::string_view name, const QColor& color, int size_px, qreal device_pixel_ratio = 1.0);
QIcon themed_icon(std::string_view name, const QColor& color, int size_px);
// The program's logo, drawn at the given size.
QPixmap logo_pixmap(int size_px, qreal device_pixel_ratio = 1.0);

}  // namespace ardvex::desktop
