// A selectable chip with an icon and a label. Selected: the accent gradient
// with white text and no border; otherwise a card with a 1 px border whose
// hover tints the border. It has no click handler of its own.
#pragma once

#include <QPushButton>
#include <string>

namespace ardvex::desktop {

class TabChip : public QPushButton {
 public:
  TabChip(const QString& element_id, std::string icon, QWidget* parent = nullptr);
  void set(const QString& label, bool selected);
  bool selected() const { return selected_; }

 private:
  std::string icon_;
  bool selected_ = false;
};

}  // namespace ardvex::desktop
