#include "ui/app_theme.hpp"

#include <QApplication>
#include <QPalette>

#include "ui/keyboard_focus.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"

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

namespace {

QString c(const ColorPair& p) {
  return css(p);
}

// Base look of every widget and of Qt's ready-made controls. Plain buttons
// are styled only where Qt's own dialogs use them or where a module asks
// for the look by ui="button": a type rule such as "QPushButton:hover"
// would outrank the ui rules of every custom button.
QString base_rules() {
  QString s;
  s += QStringLiteral("QWidget { font-family: %1; font-size: %2px; color: %3; }\n")
           .arg(QString::fromLatin1(kFontFamilies))
           .arg(kRemPx)
           .arg(c(role::ink));
  s += QStringLiteral(
      "QStackedWidget, QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }\n");
  s += QStringLiteral(
           "*[ui=\"button\"], QDialogButtonBox QPushButton, QMessageBox QPushButton { background: %1; color: "
           "%2; border: 1px solid %3; border-radius: 8px; padding: 6px 14px; font-size: %4px; }\n"
           "*[ui=\"button\"]:hover, QDialogButtonBox QPushButton:hover, QMessageBox QPushButton:hover { "
           "background: %5; }\n")
           .arg(c(role::card_bg), c(role::ink), c(role::line))
           .arg(kTextSm)
           .arg(c(role::panel_bg));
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
  return s;
}

QString hover_rules() {
  QString s;
  for (HoverLook look : kAllHoverLooks) {
    const QString declarations = hover_look_declarations(look);
    if (declarations.isEmpty()) continue;
    s += QStringLiteral("*[hover=\"%1\"][hovered=\"true\"] { %2 }\n")
             .arg(hover_look_name_q(look), declarations);
  }
  return s;
}

// Keyboard focus (keyboard_focus.hpp marks it) shows as a 2 px border on
// every control that takes it:
// accent on plain surfaces, white on accent fills. Where the border grows,
// the padding shrinks by as much, so focus moves no text.
QString focus_rules() {
  return QStringLiteral(
             "*[ui=\"nav-item\"][kbfocus=\"true\"] { border-color: %1; }\n"
             "*[ui=\"nav-item\"][selected=\"true\"][kbfocus=\"true\"] { border-color: %2; }\n"
             "*[ui=\"tab-chip\"][kbfocus=\"true\"] { border: 2px solid %1; padding: 7px 15px; }\n"
             "*[ui=\"tab-chip\"][selected=\"true\"][kbfocus=\"true\"] { border: 2px solid %2; }\n"
             "*[ui=\"primary\"][kbfocus=\"true\"] { border: 2px solid %2; padding: 6px 16px; }\n"
             "*[ui=\"button\"][kbfocus=\"true\"], QDialogButtonBox QPushButton[kbfocus=\"true\"] { border: 2px solid %1; padding: "
             "5px "
             "13px; }\n"
             "*[ui=\"account-footer\"][kbfocus=\"true\"] { border: 2px solid %1; }\n")
      .arg(c(role::accent), c(role::focus_on_accent));
}

const RegisterStyleFragment kBaseStyle{StyleRank::Base, "base", base_rules};
const RegisterStyleFragment kHoverStyle{StyleRank::Hover, "hover-looks", hover_rules};
const RegisterStyleFragment kFocusStyle{StyleRank::Focus, "focus", focus_rules};

}  // namespace

QString build_app_style_sheet() {
  QString s;
  for (const StyleFragment& fragment : style_fragments()) s += fragment.build();
  return s;
}

void apply_app_theme(QApplication& app) {
  // One per program: the focus rules select on its marks.
  if (app.findChild<KeyboardFocusMarks*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
    app.installEventFilter(new KeyboardFocusMarks(&app));
  app.setPalette(build_palette());
  app.setStyleSheet(build_app_style_sheet());
}

}  // namespace ardvex::desktop
