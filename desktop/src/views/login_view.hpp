// The device-code sign-in: a start button; while the sign-in runs, the
// code to check on the page that opened, the page's address as a link and
// a cancel button; after a failure, the error with a dismiss mark. Shown
// by the account page while nobody is signed in.
#pragma once

#include <QFrame>
#include <string_view>

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class StatusDotRowWidget;

// The heading keys: the account page's own, or those of a page that needs
// the sign-in for what it offers.
struct LoginViewTexts {
  std::string_view title = "account.login.title";
  std::string_view subtitle = "account.footer.signin_hint";
};

class LoginView : public QFrame {
  Q_OBJECT
 public:
  explicit LoginView(UpdateFrame& frame, LoginViewTexts texts = {}, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  UpdateFrame& frame_;
  LoginViewTexts texts_;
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
