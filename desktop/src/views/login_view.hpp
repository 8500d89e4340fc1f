// The device-code sign-in: a start button; while the sign-in runs, the
// code to check on the page that opened, the page's address as a link and
// a cancel button; after a failure, the error with a dismiss mark. Shown
// by the account page while nobody is signed in.
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class StatusDotRowWidget;

class LoginView : public QFrame {
  Q_OBJECT
 public:
  explicit LoginView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  UpdateFrame& frame_;
  QLabel* title_;
  QLabel* subtitle_;
  QPushButton* start_;
  QLabel* status_;
  QLabel* code_label_;
  QLabel* code_;
  QLabel* instruction_;
  QPushButton* verify_uri_;
  QPushButton* cancel_;
  StatusDotRowWidget* error_;
  QLabel* reassure_;
};

}  // namespace ardvex::desktop
