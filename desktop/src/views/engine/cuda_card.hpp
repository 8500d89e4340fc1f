// The engine page's offer of a GPU backend package, in four states: hidden
// (nothing recommended, no error), offer (close and "Download backend"),
// downloading (progress, no close) and failed (the error with "Retry").
#pragma once

#include <QFrame>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;

class CudaCard : public QFrame {
  Q_OBJECT
 public:
  explicit CudaCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  QLabel* title_;
  QPushButton* close_;
  QLabel* description_;
  QLabel* progress_;
  QLabel* error_;
  QPushButton* download_;
  // The package offered when the card was last drawn; a click uses it.
  std::optional<std::string> offered_;
};

}  // namespace ardvex::desktop
