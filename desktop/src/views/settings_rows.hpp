// The pieces every settings card is made of: a row (label left, controls
// right), hint lines, link buttons and short status texts, with setters
// that touch a widget only when its value changed.
#pragma once

#include <QString>
#include <initializer_list>
#include <optional>
#include <string>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace ardvex::desktop {

// The kinds of short text a card shows.
enum class SettingsTextLook { Label, Hint, Muted, Error, Success, Value };

QLabel* settings_text(SettingsTextLook look, const QString& id = {});
// A text button in the link colour.
QPushButton* settings_link(const QString& id);
// The "✕" that dismisses a message.
QPushButton* settings_dismiss(const QString& id, const QString& tooltip);
// The label taking the free width, then the controls at the right end.
QHBoxLayout* settings_row(QWidget* label, std::initializer_list<QWidget*> controls);

void set_text(QLabel* label, const QString& text);
void set_text(QPushButton* button, const QString& text);
// Shown with the text when there is one, hidden otherwise.
void show_optional_text(QLabel* label, const std::optional<QString>& text);
void set_look(QLabel* label, SettingsTextLook look);
// A wrapped error line under the control it belongs to, shown while there
// is an error.
QLabel* settings_error_text(const QString& id);
void show_error_text(QLabel* label, const std::optional<std::string>& error);

}  // namespace ardvex::desktop
