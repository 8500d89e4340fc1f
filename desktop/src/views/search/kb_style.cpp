// The knowledge-base page's look: row buttons, scope chips, hit cards, the
// confirmation card and the page's text colours.
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"

namespace ardvex::desktop {

namespace {

QString kb_rules() {
  const QString small = QString::number(kRemPx * 3 / 4);
  const QString body = QString::number(kRemPx * 7 / 8);
  QString s;
  s += QStringLiteral(
           "*[ui=\"kb-row-button\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; "
           "padding: 4px 10px; font-size: %4px; font-weight: 700; }\n"
           "*[ui=\"kb-row-button\"]:disabled { color: %5; }\n")
           .arg(css(role::card_bg.pick()), css(role::ink.pick()), css(role::line.pick()), small,
                css(role::group_label.pick()));
  s += QStringLiteral(
           "*[ui=\"kb-scope-chip\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
           "padding: 3px 10px; font-size: %4px; }\n"
           "*[ui=\"kb-scope-chip\"][selected=\"true\"] { background: %5; color: %6; border-color: %7; }\n")
           .arg(css(role::panel_bg.pick()), css(role::ink_muted.pick()), css(role::line.pick()), small,
                css(role::accent_wash.pick()), css(role::accent_pressed.pick()), css(role::accent_soft.pick()));
  s += QStringLiteral(
           "*[ui=\"kb-hit\"] { background: %1; border: 1px solid %2; border-radius: 11px; }\n"
           "*[ui=\"kb-confirm-card\"] { background: %3; border: 1px solid %2; border-radius: 12px; }\n"
           "*[ui=\"kb-confirm-card\"][warn=\"true\"] { border-color: %4; }\n"
           "*[ui=\"kb-divider\"] { background: %2; }\n")
           .arg(css(role::card_bg.pick()), css(role::line.pick()), css(role::panel_bg.pick()),
                css(role::warning.pick()));
  s += QStringLiteral(
           "*[ui=\"kb-title\"] { font-size: %1px; font-weight: 700; color: %2; }\n"
           "*[ui=\"kb-name\"] { font-size: %1px; color: %2; }\n"
           "*[ui=\"kb-hit-file\"] { font-size: %1px; font-weight: 700; color: %2; }\n"
           "*[ui=\"kb-body\"] { font-size: %1px; color: %2; }\n"
           "*[ui=\"kb-muted\"] { font-size: %3px; color: %4; }\n"
           "*[ui=\"kb-muted-body\"] { font-size: %1px; color: %4; }\n"
           "*[ui=\"kb-faint\"] { font-size: %3px; color: %5; }\n"
           "*[ui=\"kb-faint-body\"] { font-size: %1px; color: %5; }\n"
           "*[ui=\"kb-accent\"] { font-size: %3px; color: %6; }\n"
           "*[ui=\"kb-percent\"] { font-size: %3px; font-weight: 700; color: %6; }\n")
           .arg(body, css(role::ink.pick()), small, css(role::ink_muted.pick()), css(role::group_label.pick()),
                css(role::accent_pressed.pick()));
  return s;
}

const RegisterStyleFragment kKbStyle{StyleRank::Page, "kb-page", kb_rules};

}  // namespace

}  // namespace ardvex::desktop
