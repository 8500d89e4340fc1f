#include "views/account_page.hpp"

#include <fmt/format.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/account_status.hpp"
#include "app/page_registry.hpp"
#include "app/sign_in.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"
#include "sidebar/account_footer.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/login_view.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

namespace {

constexpr PlanInfo kAccountPlans[] = {
    {"Free",
     "free",
     "account.price.free",
     "account.plan_free_unit",
     {"account.plan_free_feat_1", "account.plan_free_feat_2", "account.plan_free_feat_3"}},
    {"Pro",
     "pro",
     "account.price.pro",
     "account.plan_pro_unit",
     {"account.plan_pro_feat_1", "account.plan_pro_feat_2", "account.plan_pro_feat_3"}},
    {"Pro+",
     "pro_plus",
     "account.price.proplus",
     "account.plan_proplus_unit",
     {"account.plan_proplus_feat_1", "account.plan_proplus_feat_2", "account.plan_proplus_feat_3"}},
};

constexpr ColorPair kCompute{{0x27538F}, {0x8FA8D0}};
constexpr ColorPair kPlanBadge{{0xC2410C}, {0xE8804F}};

QString account_rules() {
  return QStringLiteral(
             "*[ui=\"account-avatar\"] { background: qlineargradient(x1:0.33, y1:0, x2:0.67, y2:1, stop:0 "
             "#ECC98A, stop:1 #D9A441); color: #FFFFFF; border-radius: 32px; font-size: %1px; font-weight: "
             "700; }\n"
             "*[ui=\"account-name\"] { font-size: %2px; font-weight: 700; color: %3; }\n"
             "*[ui=\"account-compute\"] { font-size: %1px; font-weight: 700; color: %4; }\n"
             "*[ui=\"account-cta\"] { background: transparent; border: none; padding: 0; font-size: %5px; "
             "font-weight: 700; color: %6; }\n"
             "*[ui=\"account-logout\"] { background: %7; border: 1px solid %8; border-radius: 11px; padding: "
             "8px "
             "16px; font-size: %5px; font-weight: 700; color: %3; }\n"
             "*[ui=\"plan-title\"] { font-size: %5px; font-weight: 700; color: %3; }\n"
             "*[ui=\"plan-price\"] { font-size: %1px; font-weight: 700; color: %3; }\n"
             "*[ui=\"plan-check\"] { font-size: %5px; color: %6; }\n")
      .arg(kText2xl)
      .arg(kRemPx * 5 / 4)
      .arg(css(role::ink), css(kCompute))
      .arg(kTextSm)
      .arg(css(role::accent), css(role::card_bg), css(role::line));
}
const RegisterStyleFragment kAccountStyle{StyleRank::Page, "page-account", account_rules};

QLabel* account_label(const char* ui, const QString& id = {}) {
  auto* label = new QLabel;
  label->setProperty("ui", QString::fromLatin1(ui));
  if (!id.isEmpty()) label->setObjectName(id);
  return label;
}

// A card that runs `on_click` when clicked anywhere on it.
class ClickableCard : public CardSurface {
 public:
  ClickableCard(std::function<void()> on_click) : on_click_(std::move(on_click)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) on_click_();
    CardSurface::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> on_click_;
};

CardSurface* plan_card(const PlanInfo& plan, UpdateFrame& frame) {
  auto* card = new ClickableCard([&frame] { frame.update(spawn_open_subscription_page); });
  card->setObjectName(QStringLiteral("plan-") + to_qstring(plan.id));
  set_hover_look(card, HoverLook::BorderAccentStrong);
  auto* column = new QVBoxLayout(card);
  const int pad = kRemPx * 5 / 4;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(kRemPx * 3 / 4);
  column->addWidget(account_label("plan-title"));
  auto* price = new QVBoxLayout;
  price->setSpacing(2);
  price->addWidget(account_label("plan-price"));
  price->addWidget(settings_text(SettingsTextLook::Hint));
  column->addLayout(price);
  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kRemPx / 2);
    auto* check = account_label("plan-check");
    check->setText(QStringLiteral("✓"));
    row->addWidget(check, 0, Qt::AlignTop);
    auto* feature = settings_text(SettingsTextLook::Hint);
    row->addWidget(feature, 1);
    column->addLayout(row);
  }
  auto* cta = account_label("account-cta");
  column->addWidget(cta);
  column->addStretch(1);
  return card;
}

void render_plan_card(CardSurface* card, const PlanInfo& plan) {
  card->render_theme();
  const auto labels = card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  // title, price, unit, then per feature the check and its text, then the call to action
  set_text(labels[0], to_qstring(plan.title));
  set_text(labels[1], tr_key(plan.price_key));
  set_text(labels[2], tr_key(plan.unit_key));
  for (int i = 0; i < 3; ++i) set_text(labels[4 + 2 * i], tr_key(plan.feature_keys[i]));
  set_text(labels[9], tr_key("account.upgrade_cta"));
}

PageView* build_account_page(UpdateFrame& frame) {
  return new AccountPage(frame);
}
const RegisterPage kAccount{
    {PageKind::Account, "page-account", build_account_page, spawn_refresh_account_status}};

void signed_in_alice_shot(Frame& frame) {
  Desktop& d = frame.state();
  d.logged_in = true;
  d.account_status_known = true;
  d.account = AccountInfo{"alice@x.io", "pro", 2.675};
  frame.rerender();
}
void signed_out_shot(Frame& frame) {
  frame.state().account_status_known = true;
  frame.rerender();
}
// A sign-in that could not reach the cloud.
void sign_in_error_shot(Frame& frame) {
  signed_out_shot(frame);
  frame.state().sign_in.login_message = std::string(translate_ui_key("login.err.unreachable"));
}
// `ardvex` is missing: the account cannot be read.
void account_unreadable_shot(Frame& frame) {
  frame.state().account_error =
      cli_start_failure_text({}, std::make_error_code(std::errc::no_such_file_or_directory));
  frame.rerender();
}
void signing_in_shot(Frame& frame) {
  signed_out_shot(frame);
  SignInState& s = frame.state().sign_in;
  s.login_running = true;
  s.login_user_code = "WXYZ-1234";
  s.login_verification_uri = "https://lumeri.app/device";
  s.login_verification_uri_complete = "https://lumeri.app/device?user_code=WXYZ-1234";
}
const RegisterShots kAccountShots{{
    {.name = "account-signed-in", .page = DesktopPage::of(PageKind::Account), .state = signed_in_alice_shot},
    {.name = "account-signed-out", .page = DesktopPage::of(PageKind::Account), .state = signed_out_shot},
    {.name = "account-signing-in", .page = DesktopPage::of(PageKind::Account), .state = signing_in_shot},
    {.name = "account-sign-in-error",
     .page = DesktopPage::of(PageKind::Account),
     .state = sign_in_error_shot},
    {.name = "account-unreadable",
     .page = DesktopPage::of(PageKind::Account),
     .state = account_unreadable_shot},
}};

}  // namespace

int plan_rank(std::string_view plan) {
  if (plan == "pro") return 1;
  if (plan == "pro_plus") return 2;
  return 0;
}

std::vector<const PlanInfo*> upgrade_plans(const std::optional<std::string>& plan) {
  const int current = plan ? plan_rank(*plan) : 0;
  std::vector<const PlanInfo*> plans;
  for (const PlanInfo& row : kAccountPlans)
    if (plan_rank(row.id) > current) plans.push_back(&row);
  return plans;
}

std::string format_compute_hours(double hours) {
  return fmt::format("{:.2f}", hours);
}

AccountPage::AccountPage(UpdateFrame& frame, QWidget* parent)
    : HeaderPage(
          [](const Desktop&) {
            return HeaderKeys{"account.title", "account.subtitle"};
          },
          parent),
      frame_(frame),
      status_card_(new CardSurface),
      loading_(settings_text(SettingsTextLook::Hint, QStringLiteral("account-loading"))),
      read_error_(new StatusDotRowWidget),
      read_retry_(styled_button(QStringLiteral("account-read-retry"), "cap-restart", HoverLook::InkOutline)),
      identity_row_(new QWidget),
      avatar_(account_label("account-avatar", QStringLiteral("account-avatar-letter"))),
      name_(account_label("account-name", QStringLiteral("account-display-name"))),
      plan_badge_(new PillBadge),
      email_(settings_text(SettingsTextLook::Hint, QStringLiteral("account-email"))),
      compute_(account_label("account-compute", QStringLiteral("account-compute"))),
      left_this_month_(settings_text(SettingsTextLook::Muted)),
      offline_(settings_text(SettingsTextLook::Hint, QStringLiteral("account-offline"))),
      renew_(new QPushButton),
      error_(new StatusDotRowWidget),
      logout_(new QPushButton),
      login_(new LoginView(frame)),
      upgrade_row_(new QWidget),
      boost_card_(new CardSurface),
      boost_badge_(new PillBadge),
      boost_hint_(settings_text(SettingsTextLook::Hint)) {
  status_card_->setObjectName(QStringLiteral("account-status-card"));
  auto* card_column = new QVBoxLayout(status_card_);
  const int pad = kRemPx * 3 / 2;
  card_column->setContentsMargins(pad, pad, pad, pad);
  card_column->addWidget(loading_);
  read_error_->setObjectName(QStringLiteral("account-read-error"));
  read_retry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(read_retry_, &QPushButton::clicked, read_retry_,
                   [&frame] { frame.update(spawn_refresh_account_status); });
  // Held apart from the sign-in heading below it.
  auto* read_error_room = new QWidget;
  auto* read_error_column = new QVBoxLayout(read_error_room);
  read_error_column->setContentsMargins(0, 0, 0, kRemPx);
  read_error_column->addWidget(read_error_);
  read_error_room->hide();
  card_column->addWidget(read_error_room);
  card_column->addWidget(identity_row_);
  card_column->addWidget(login_);

  auto* row = new QHBoxLayout(identity_row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRemPx);
  avatar_->setFixedSize(64, 64);
  avatar_->setAlignment(Qt::AlignCenter);
  row->addWidget(avatar_, 0, Qt::AlignVCenter);
  auto* identity = new QVBoxLayout;
  identity->setSpacing(kRemPx / 4);
  identity->addStretch(1);
  auto* name_row = new QHBoxLayout;
  name_row->setSpacing(kRemPx / 2);
  name_row->addWidget(name_);
  plan_badge_->setObjectName(QStringLiteral("account-plan-badge"));
  name_row->addWidget(plan_badge_);
  name_row->addStretch(1);
  identity->addLayout(name_row);
  identity->addWidget(email_);
  identity->addStretch(1);
  row->addLayout(identity, 1);
  auto* right = new QVBoxLayout;
  right->setSpacing(kRemPx / 2);
  for (QWidget* w : {static_cast<QWidget*>(compute_), static_cast<QWidget*>(left_this_month_),
                     static_cast<QWidget*>(offline_), static_cast<QWidget*>(renew_),
                     static_cast<QWidget*>(error_), static_cast<QWidget*>(logout_)})
    right->addWidget(w, 0, Qt::AlignRight);
  row->addLayout(right);

  renew_->setObjectName(QStringLiteral("btn-renew"));
  renew_->setProperty("ui", QStringLiteral("account-cta"));
  renew_->setCursor(Qt::PointingHandCursor);
  renew_->setFlat(true);
  set_hover_look(renew_, HoverLook::TextAccentPressed);
  logout_->setObjectName(QStringLiteral("btn-logout"));
  logout_->setProperty("ui", QStringLiteral("account-logout"));
  logout_->setCursor(Qt::PointingHandCursor);
  set_hover_look(logout_, HoverLook::BorderAccent);
  QObject::connect(renew_, &QPushButton::clicked, renew_,
                   [&frame] { frame.update(spawn_open_subscription_page); });
  QObject::connect(logout_, &QPushButton::clicked, logout_, [&frame] { frame.update(spawn_sign_out); });
  body()->addWidget(status_card_);

  auto* plans = new QHBoxLayout(upgrade_row_);
  plans->setContentsMargins(0, 0, 0, 0);
  plans->setSpacing(kRemPx);
  for (const PlanInfo& plan : kAccountPlans) {
    if (plan_rank(plan.id) == 0) continue;  // no card for the free plan
    CardSurface* card = plan_card(plan, frame);
    plan_cards_.push_back(card);
    plans->addWidget(card, 1);
  }
  body()->addWidget(upgrade_row_);

  boost_card_->setObjectName(QStringLiteral("account-boost"));
  auto* boost = new QHBoxLayout(boost_card_);
  boost->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  boost->setSpacing(kRemPx * 3 / 4);
  boost->addWidget(boost_badge_, 0, Qt::AlignTop);
  boost->addWidget(boost_hint_, 1);
  body()->addWidget(boost_card_);
}

void AccountPage::render(const Desktop& desktop) {
  HeaderPage::render(desktop);
  status_card_->render_theme();
  boost_card_->render_theme();
  const std::optional<AccountInfo>& account = desktop.account;
  const bool signed_in = desktop.logged_in && account.has_value();
  // Signed out is told apart from "not known yet": only then is sign-in
  // offered, and when the account cannot be read, beside the reason.
  const bool signed_out = !signed_in && desktop.account_status_known;
  const bool unreadable = !signed_in && !signed_out && desktop.account_error.has_value();
  show_optional_text(loading_, !signed_in && !signed_out && !unreadable
                                   ? std::optional(tr_key("account.loading"))
                                   : std::nullopt);
  read_error_->parentWidget()->setVisible(unreadable);
  if (unreadable) {
    set_text(read_retry_, tr_key("account.read_retry"));
    StatusDotRow row{.title = tr_key("account.read_failed"), .error = true};
    read_error_->set(row.with_detail(to_qstring(*desktop.account_error)).with_action(read_retry_));
  }
  login_->setVisible(signed_out || unreadable);
  if (signed_out || unreadable) login_->render(desktop);
  identity_row_->setVisible(signed_in);

  const auto upgrades = upgrade_plans(signed_in ? account->plan : std::nullopt);
  upgrade_row_->setVisible(signed_in && !upgrades.empty());
  for (CardSurface* card : plan_cards_) {
    const PlanInfo* plan = nullptr;
    for (const PlanInfo* candidate : upgrades)
      if (card->objectName() == QStringLiteral("plan-") + to_qstring(candidate->id)) plan = candidate;
    card->setVisible(plan != nullptr);
    if (plan) render_plan_card(card, *plan);
  }
  boost_badge_->set(tr_key("account.boost"), role::accent_wash.pick(), kCompute.pick());
  set_text(boost_hint_, tr_key("account.boost_hint"));
  if (!signed_in) return;

  const AccountFooterView view = build_account_footer_view(account);
  set_text(avatar_, view.initial);
  set_text(name_, view.name);
  plan_badge_->setVisible(account->plan.has_value());
  if (account->plan)
    plan_badge_->set(to_qstring(plan_display_name(*account->plan)), kPlanBadge.pick(), Rgba{0xFFFFFF});
  set_text(email_, to_qstring(account->email));
  const bool has_hours = account->available.has_value();
  compute_->setVisible(has_hours);
  left_this_month_->setVisible(has_hours);
  offline_->setVisible(!has_hours);
  if (has_hours)
    set_text(compute_,
             tr_key("account.credits_hours", {{"credits", format_compute_hours(*account->available)}}));
  set_text(left_this_month_, tr_key("account.left_this_month"));
  set_text(offline_, tr_key("account.offline_notice"));
  const bool paid = account->plan && plan_rank(*account->plan) > 0;
  renew_->setVisible(paid);
  set_text(renew_, tr_key("account.renew_cta"));
  error_->setVisible(desktop.sign_in.login_message.has_value());
  if (desktop.sign_in.login_message) {
    StatusDotRow row;
    row.error = true;
    row.title = tr_key("account.err");
    row.detail = to_qstring(*desktop.sign_in.login_message);
    UpdateFrame* frame = &frame_;
    row.with_dismiss(QStringLiteral("account-login-err-dismiss"),
                     [frame] { frame->update(dismiss_login_error); });
    error_->set(std::move(row));
  }
  set_text(logout_, tr_key("account.logout"));
}

}  // namespace ardvex::desktop
