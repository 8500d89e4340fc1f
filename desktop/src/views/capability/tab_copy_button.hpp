// The copy control of a result: "Copy", or "Copied" for a moment after a
// press; copies the text it was last rendered with.
#pragma once

#include <QPushButton>
#include <string>

namespace ardvex::desktop {

class UpdateFrame;
struct Desktop;

class TabCopyButton : public QPushButton {
  Q_OBJECT
 public:
  TabCopyButton(UpdateFrame& frame, const QString& id, QWidget* parent = nullptr);
  void render(const Desktop& desktop, std::string text);

 private:
  std::string text_;
};

}  // namespace ardvex::desktop
