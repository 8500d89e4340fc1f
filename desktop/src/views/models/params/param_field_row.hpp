// One row of the parameter panel: the label with the value's source badge,
// the control in a fixed column at the right, and a fixed trailing column
// (the per-field Reset, or empty) so that every row's control lines up.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

class QLabel;
class QHBoxLayout;

namespace ardvex::desktop {

// The badge's UI text key for a value source: exact "factory" and "user",
// anything else counts as built in.
std::string_view param_source_key(std::string_view src);

class ParamFieldRow : public QWidget {
  Q_OBJECT
 public:
  ParamFieldRow(QWidget* control, QWidget* trailing, QWidget* parent = nullptr);
  void render(const QString& label, const std::optional<std::string>& source);
  QLabel* badge() const { return badge_; }

 private:
  QLabel* label_;
  QLabel* badge_;
};

}  // namespace ardvex::desktop
