// The account page: who is signed in, the plan, the compute hours left,
// the paid plans above the current one, the boost note and sign-out. With
// nobody signed in it offers the device-code sign-in instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/header_page.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
class CardSurface;
class PillBadge;
class StatusDotRowWidget;
class LoginView;

// A row of the plan table: title, plan id and the keys of its texts.
struct PlanInfo {
  std::string_view title;
  std::string_view id;
  std::string_view price_key;
  std::string_view unit_key;
  std::string_view feature_keys[3];
};

// 1 for "pro", 2 for "pro_plus", else 0.
int plan_rank(std::string_view plan);
// The plans above `plan`, in table order (never the free one).
std::vector<const PlanInfo*> upgrade_plans(const std::optional<std::string>& plan);
// The hours left as "{credits}" text: two decimals, as printf's "%.2f".
std::string format_compute_hours(double hours);

class AccountPage : public HeaderPage {
  Q_OBJECT
 public:
  explicit AccountPage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  UpdateFrame& frame_;
  CardSurface* status_card_;
  QLabel* loading_;
  StatusDotRowWidget* read_error_;
  QPushButton* read_retry_;
  QWidget* identity_row_;
  QLabel* avatar_;
  QLabel* name_;
  PillBadge* plan_badge_;
  QLabel* email_;
  QLabel* compute_;
  QLabel* left_this_month_;
  QLabel* offline_;
  QPushButton* renew_;
  StatusDotRowWidget* error_;
  QPushButton* logout_;
  LoginView* login_;
  QWidget* upgrade_row_;
  std::vector<CardSurface*> plan_cards_;
  CardSurface* boost_card_;
  PillBadge* boost_badge_;
  QLabel* boost_hint_;
};

}  // namespace ardvex::desktop
