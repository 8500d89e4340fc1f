// The header row at the top of the window: the brand, the engine status and,
// while an update is staged, the pill that restarts into it.
#pragma once

#include <QWidget>

#include "app/desktop.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
class Frame;

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit TitleBar(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  QLabel* logo_;
  QLabel* brand_name_;
  QLabel* brand_subtitle_;
  QWidget* status_dot_;
  QLabel* status_text_;
  QWidget* update_pill_;
  QPushButton* restart_;
  QPushButton* dismiss_;
};

// The engine status as the header shows it: "Running · 11520" or "Engine off".
std::string engine_status_text(const Desktop& desktop);

}  // namespace ardvex::desktop
