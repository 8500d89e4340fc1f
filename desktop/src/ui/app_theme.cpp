#include "ui/app_theme.hpp"

#include <QApplication>
#include <QPalette>

#include "ui/hover.hpp"
#include "ui/palette.hpp"

namespace ardvex::desktop {

namespace {

QPalette build_palette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole r, const ColorPair& c) { p.setColor(r, to_qcolor(c.pick())); };
  set(QPalette::Window, role::app_bg);
  set(QPalette::WindowText, role::ink);
  set(QPalette::Base, role::card_bg);
  set(QPalette::AlternateBase, role::panel_bg);
  set(QPalette::Text, role::ink);
  set(QPalette::PlaceholderText, role::ink_muted);
  set(QPalette::Button, role::card_bg);
  set(QPalette::ButtonText, role::ink);
  set(QPalette::ToolTipBase, role::card_bg);
  set(QPalette::ToolTipText, role::ink);
  set(QPalette::Highlight, role::selection_tint);
  set(QPalette::HighlightedText, role::ink);
  set(QPalette::Link, role::accent);
  p.setColor(QPalette::Disabled, QPalette::Text, to_qcolor(role::ink_muted.pick()));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, to_qcolor(role::ink_muted.pick()));
  return p;
}

}  // namespace

QString build_app_style_sheet() {
  const auto c = [](const ColorPair& p) { return css(p); };
  QString s;
  // Base look of every widget and of Qt's ready-made controls.
  s += QStringLiteral("QWidget { font-family: %1; font-size: %2px; color: %3; }\n")
           .arg(QString::fromLatin1(kFontFamilies))
           .arg(kRemPx)
           .arg(c(role::ink));
  s += QStringLiteral("QWidget#root-view { background: %1; }\n").arg(c(role::app_bg));
  s += QStringLiteral("QWidget#page-content { background: %1; }\n")
           .arg(css(fill::content_backdrop_gradient()));
  s += QStringLiteral(
      "QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }\n");
  s += QStringLiteral(
           "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 6px "
           "14px; "
           "font-size: %4px; }\n"
           "QPushButton:hover { background: %5; }\n"
           "QPushButton:focus { outline: none; border-color: %6; }\n")
           .arg(c(role::card_bg), c(role::ink), c(role::line))
           .arg(kTextSm)
           .arg(c(role::panel_bg), c(role::accent));
  s += QStringLiteral(
           "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3; "
           "border-radius: 8px; padding: 6px 10px; selection-background-color: %4; selection-color: %2; }\n"
           "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %5; }\n")
           .arg(c(role::card_bg), c(role::ink), c(role::line), c(role::selection_tint), c(role::accent));
  s += QStringLiteral(
           "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px; }\n"
           "QMenu::item { padding: 6px 14px; border-radius: 6px; }\n"
           "QMenu::item:selected { background: %4; color: %2; }\n"
           "QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px 8px; }\n"
           "QListView::item:hover, QListView::item:selected { background: %4; color: %2; }\n")
           .arg(c(role::card_bg), c(role::ink), c(role::line), c(role::accent_wash));
  s += QStringLiteral(
           "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n"
           "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
           .arg(c(role::line));

  // Shared widgets.
  s += QStringLiteral("*[ui=\"page-title\"] { font-size: %1px; font-weight: 700; color: %2; }\n")
           .arg(kText3xl)
           .arg(c(role::ink));
  s += QStringLiteral("*[ui=\"page-subtitle\"] { font-size: %1px; color: %2; }\n")
           .arg(kTextSm)
           .arg(c(role::ink_muted));
  s += QStringLiteral("*[ui=\"card\"] { background: %1; border: 1px solid %2; border-radius: 16px; }\n")
           .arg(c(role::card_bg), c(role::card_border));
  s += QStringLiteral(
           "*[ui=\"stat-label\"] { font-size: %1px; font-weight: 700; color: %2; background: transparent; "
           "border: none; }\n"
           "*[ui=\"stat-value\"] { font-size: %3px; font-weight: 700; color: %4; background: transparent; "
           "border: none; }\n"
           "*[ui=\"stat-sub\"] { font-size: %1px; color: %2; background: transparent; border: none; }\n")
           .arg(kTextXs)
           .arg(c(role::ink_muted))
           .arg(kText2xl)
           .arg(c(role::ink));
  s += QStringLiteral(
           "*[ui=\"tab-chip\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
           "padding: 8px 16px; font-size: %4px; font-weight: 700; }\n"
           "*[ui=\"tab-chip\"][selected=\"true\"] { background: %5; color: %6; border: 1px solid "
           "transparent; }\n")
           .arg(c(role::card_bg), c(role::ink), c(role::line))
           .arg(kTextSm)
           .arg(css(fill::accent_gradient_fill()), c(role::on_accent));
  s += QStringLiteral(
           "*[ui=\"status-row\"] { background: %1; border-radius: 8px; }\n"
           "*[ui=\"status-detail\"] { font-size: %2px; color: %3; }\n"
           "*[ui=\"status-dismiss\"] { background: transparent; border: none; padding: 0 4px; font-size: "
           "%4px; "
           "color: %3; }\n")
           .arg(c(role::panel_bg))
           .arg(kTextXs)
           .arg(c(role::ink_muted))
           .arg(kTextSm);
  s += QStringLiteral(
           "*[ui=\"status-title\"][tone=\"error\"] { font-size: %1px; color: %2; }\n"
           "*[ui=\"status-title\"][tone=\"notice\"] { font-size: %1px; color: %3; }\n"
           "*[ui=\"status-dot\"][tone=\"error\"] { background: %2; border-radius: 3px; }\n"
           "*[ui=\"status-dot\"][tone=\"notice\"] { background: %3; border-radius: 3px; }\n")
           .arg(kTextSm)
           .arg(c(role::warning), c(role::notice));
  s += QStringLiteral(
           "*[ui=\"primary\"] { background: %1; color: %2; border: none; border-radius: 10px; font-size: "
           "%3px; "
           "font-weight: 700; padding: 8px 18px; }\n")
           .arg(css(fill::accent_gradient_fill()), c(role::on_accent))
           .arg(kTextSm);

  // Sidebar.
  s += QStringLiteral("QWidget#sidebar { background: %1; border-right: 1px solid %2; }\n")
           .arg(css(fill::sidebar_gradient()), c(role::sidebar_line));
  s += QStringLiteral(
           "*[ui=\"brand-name\"] { font-weight: 700; color: %1; }\n"
           "*[ui=\"brand-tagline\"] { font-size: %2px; color: %3; }\n")
           .arg(c(role::ink))
           .arg(kTextXs)
           .arg(c(role::ink_muted));
  s += QStringLiteral(
           "*[ui=\"nav-item\"] { text-align: left; background: transparent; color: %1; border: none; "
           "border-radius: 11px; padding: 8px 12px; font-size: %2px; font-weight: 500; }\n"
           "*[ui=\"nav-item\"][selected=\"true\"] { background: %3; color: %4; }\n")
           .arg(c(role::ink_muted))
           .arg(kTextSm)
           .arg(css(fill::accent_gradient_fill()), c(role::on_accent));
  s += QStringLiteral(
           "*[ui=\"nav-group\"] { padding: 12px 12px 4px 12px; font-size: %1px; font-weight: 700; "
           "color: %2; }\n")
           .arg(kTextXs)
           .arg(c(role::group_label));
  s +=
      QStringLiteral(
          "QFrame#account-footer { background: %1; border: 1px solid %2; border-radius: 13px; }\n"
          "*[ui=\"avatar\"] { background: %3; color: %4; border-radius: 16px; font-size: %5px; font-weight: "
          "700; }\n"
          "*[ui=\"footer-name\"] { font-size: %5px; font-weight: 700; color: %6; background: transparent; }\n"
          "*[ui=\"footer-summary\"] { font-size: %7px; font-weight: 500; color: %8; background: transparent; "
          "}\n")
          .arg(c(role::footer_fill), c(role::sidebar_line), css(fill::gold_gradient_fill()),
               c(role::on_accent))
          .arg(kTextSm)
          .arg(c(role::ink))
          .arg(kTextXs)
          .arg(c(role::ink_muted));

  // Hover looks last, so that they win over the rules above while hovered.
  for (HoverLook look : kAllHoverLooks) {
    const auto name = hover_look_name(look);
    s += QStringLiteral("*[hover=\"%1\"]:hover { %2 }\n")
             .arg(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                  hover_look_declarations(look));
  }
  return s;
}

void apply_app_theme(QApplication& app) {
  app.setPalette(build_palette());
  app.setStyleSheet(build_app_style_sheet());
}

}  // namespace ardvex::desktop
