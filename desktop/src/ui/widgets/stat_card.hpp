// A figure on a card: a small bold label, the value in 2xl, a sub-line and
// an optional fourth line styled like the sub-line, shown when not empty.
#pragma once

#include "ui/widgets/card_surface.hpp"

class QLabel;

namespace ardvex::desktop {

class EllipsisLabel;

class StatCard : public CardSurface {
  Q_OBJECT
 public:
  explicit StatCard(QWidget* parent = nullptr);
  void set(const QString& label, const QString& value, const QString& sub_line);
  void set_extra_line(const QString& text);
  EllipsisLabel* value_label() const { return value_; }
  EllipsisLabel* sub_line_label() const { return sub_line_; }
  EllipsisLabel* extra_line_label() const { return extra_line_; }

 private:
  QLabel* label_;
  EllipsisLabel* value_;
  EllipsisLabel* sub_line_;
  EllipsisLabel* extra_line_;
};

}  // namespace ardvex::desktop
