// Brings Qt's own look in line with the palette: the application QPalette
// and one generated style sheet that carries every role, fill, radius and
// hover look of both themes, each theme's rules kept to the widgets marked
// with it. Run after UI_THEME_LIGHT changes: what shows (and every closed
// window) takes the new theme at once, a widget hidden in a shown window
// when it shows, so no colour of the previous theme is ever seen.
#pragma once

#include <QString>

class QApplication;

namespace ardvex::desktop {

// 1 rem in px, and the type scale of the shared widgets.
inline constexpr int kRemPx = 16;
inline constexpr int kTextXs = 12;
inline constexpr int kText2xl = 24;
inline constexpr int kText3xl = 30;
inline constexpr int kTextSm = 14;

// Families tried in order; the CJK face covers Chinese and Latin alike.
inline constexpr const char* kFontFamilies = "\"Noto Sans CJK SC\", \"Noto Sans\", sans-serif";

QString build_app_style_sheet();
void apply_app_theme(QApplication& app);

}  // namespace ardvex::desktop
