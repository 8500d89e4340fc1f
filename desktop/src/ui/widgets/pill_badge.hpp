// A small fully rounded label on a solid background in caller-given colours.
#pragma once

#include <QLabel>

#include "ui/palette.hpp"

namespace ardvex::desktop {

class PillBadge : public QLabel {
 public:
  explicit PillBadge(QWidget* parent = nullptr);
  void set(const QString& label, Rgba background, Rgba text);
};

PillBadge* pill_badge(const QString& label, Rgba background, Rgba text, QWidget* parent = nullptr);

}  // namespace ardvex::desktop
