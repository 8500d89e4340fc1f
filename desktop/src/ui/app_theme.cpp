#include "ui/app_theme.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QWidget>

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
// the padding shrinks by as much, so focus moves no text. The style's own
// focus box would draw a second ring inside it.
QString focus_rules() {
  return QStringLiteral(
             "*[ui=\"nav-item\"], *[ui=\"tab-chip\"], *[ui=\"primary\"], *[ui=\"button\"], "
             "*[ui=\"account-footer\"], *[ui=\"segment\"], QDialogButtonBox QPushButton { outline: none; }\n"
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

namespace {

const char* const kThemeProperty = "theme";

QString theme_name(bool light) {
  return light ? QStringLiteral("light") : QStringLiteral("dark");
}

// The first index from `from` on whose character, outside quotes and
// attribute brackets, is one of `wanted`; the size if none is.
qsizetype find_outside_brackets(QStringView selector, qsizetype from, QStringView wanted) {
  int brackets = 0;
  QChar quote;
  for (qsizetype i = from; i < selector.size(); ++i) {
    const QChar ch = selector[i];
    if (!quote.isNull()) {
      if (ch == quote) quote = QChar();
    } else if (ch == u'"' || ch == u'\'') {
      quote = ch;
    } else if (ch == u'[') {
      ++brackets;
    } else if (ch == u']') {
      --brackets;
    } else if (brackets == 0 && wanted.contains(ch)) {
      return i;
    }
  }
  return selector.size();
}

// Where `selector`'s subject (its last compound) ends its type and
// attribute part: before its first pseudo-state or subcontrol.
qsizetype subject_mark_at(QStringView selector) {
  qsizetype subject = 0;
  for (qsizetype at = find_outside_brackets(selector, 0, u" >"); at < selector.size();
       at = find_outside_brackets(selector, at + 1, u" >"))
    subject = at + 1;
  return find_outside_brackets(selector, subject, u":");
}

// `sheet` with every selector narrowed to widgets marked with `theme`.
// Each selector gains the same attribute, so the rules keep their order
// of precedence among themselves.
QString scoped_to_theme(const QString& sheet, const QString& theme) {
  const QString mark = QStringLiteral("[%1=\"%2\"]").arg(QLatin1String(kThemeProperty), theme);
  QString out;
  out.reserve(sheet.size() * 6 / 5);
  qsizetype at = 0;
  while (at < sheet.size()) {
    const qsizetype open = sheet.indexOf(u'{', at);
    if (open < 0) break;
    const qsizetype close = sheet.indexOf(u'}', open);
    if (close < 0) break;
    QStringList selectors;
    for (QStringView selector : QStringView(sheet).sliced(at, open - at).split(u',')) {
      selector = selector.trimmed();
      const qsizetype insert_at = subject_mark_at(selector);
      selectors << selector.first(insert_at).toString() + mark + selector.sliced(insert_at).toString();
    }
    out += selectors.join(QStringLiteral(", "));
    out += QStringView(sheet).sliced(open, close + 1 - open);
    out += u'\n';
    at = close + 1;
  }
  return out;
}

// Both themes' rules, each kept to the widgets marked with its theme: a
// switch then re-polishes single widgets instead of making Qt re-polish
// every widget of the program once per ancestor, as a new application
// sheet does.
QString build_two_theme_style_sheet() {
  const bool light = light_theme();
  UI_THEME_LIGHT = true;
  QString sheet = scoped_to_theme(build_app_style_sheet(), theme_name(true));
  UI_THEME_LIGHT = false;
  sheet += scoped_to_theme(build_app_style_sheet(), theme_name(false));
  UI_THEME_LIGHT = light;
  return sheet;
}

bool marked_current(const QWidget& widget) {
  return widget.property(kThemeProperty).toString() == theme_name(light_theme());
}

void mark_current(QWidget& widget) {
  widget.setProperty(kThemeProperty, theme_name(light_theme()));
}

void repolish_in_current_theme(QWidget& widget) {
  mark_current(widget);
  widget.style()->unpolish(&widget);
  widget.style()->polish(&widget);
  widget.update();
}

// Marks every widget with the current theme before Qt polishes it, and
// brings a widget left in the previous theme up to date when it shows.
class ThemeMarks : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || marked_current(*widget)) return false;
    if (event->type() == QEvent::Polish)
      mark_current(*widget);
    else
      repolish_in_current_theme(*widget);
    return false;
  }
};

}  // namespace

void apply_app_theme(QApplication& app) {
  // One per program: the focus rules select on its marks.
  if (app.findChild<KeyboardFocusMarks*>(QString(), Qt::FindDirectChildrenOnly) == nullptr)
    app.installEventFilter(new KeyboardFocusMarks(&app));
  const QString marks_name = QStringLiteral("theme-marks");
  if (app.findChild<QObject*>(marks_name, Qt::FindDirectChildrenOnly) == nullptr) {
    auto* marks = new ThemeMarks(&app);
    marks->setObjectName(marks_name);
    app.installEventFilter(marks);
  }
  app.setPalette(build_palette());
  const QString sheet = build_two_theme_style_sheet();
  if (app.styleSheet() != sheet) {
    for (QWidget* widget : QApplication::allWidgets()) mark_current(*widget);
    app.setStyleSheet(sheet);
    return;
  }
  // What shows now changes at once; a widget hidden inside a shown window
  // changes when it shows (ThemeMarks). Closed windows change now, as they
  // may be painted without being shown.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (marked_current(*widget)) continue;
    if (widget->isVisible() || !widget->window()->isVisible()) repolish_in_current_theme(*widget);
  }
}

}  // namespace ardvex::desktop
