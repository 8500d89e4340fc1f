#include "sidebar/sidebar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "sidebar/account_footer.hpp"
#include "sidebar/nav_items.hpp"
#include "ui/app_theme.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"

namespace ardvex::desktop {

namespace {
QString sidebar_rules() {
  return QStringLiteral(
             "QWidget#sidebar { background: %1; border-right: 1px solid %2; }\n"
             "*[ui=\"brand-name\"] { font-weight: 700; color: %3; }\n"
             "*[ui=\"brand-tagline\"] { font-size: %4px; color: %5; }\n"
             "*[ui=\"nav-group\"] { padding: 12px 12px 4px 12px; font-size: %4px; font-weight: 700; "
             "color: %6; }\n")
      .arg(css(fill::sidebar_gradient()), css(role::sidebar_line), css(role::ink))
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::group_label));
}
const RegisterStyleFragment kSidebarStyle{StyleRank::Chrome, "sidebar", sidebar_rules};

// What the sidebar must survive: a name wider than the footer, the smallest
// window, a hovered and a keyboard-focused row.
const RegisterShots kSidebarShots{{
    {.name = "long-account",
     .page = DesktopPage::of(PageKind::Engine),
     .state =
         [](Frame& f) { sign_in_for_shot(f, "wangxiaoming.long.name.for.testing@example-company.com"); }},
    {.name = "minimum-window",
     .page = DesktopPage::of(PageKind::Settings),
     .state = signed_in_shot,
     .width = 880,
     .height = 600},
    {.name = "nav-hover",
     .page = DesktopPage::of(PageKind::Engine),
     .state = signed_in_shot,
     .hover_id = "nav.models"},
    {.name = "nav-focus",
     .page = DesktopPage::of(PageKind::Engine),
     .state = signed_in_shot,
     .focus_id = "nav.models"},
    {.name = "footer-focus",
     .page = DesktopPage::of(PageKind::Engine),
     .state = signed_in_shot,
     .focus_id = "account-footer"},
}};
}  // namespace

namespace {
constexpr int kLogoPx = 36;
}

Sidebar::Sidebar(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      logo_(new QLabel),
      brand_name_(new QLabel),
      brand_tagline_(new QLabel),
      aux_heading_(new QLabel),
      footer_(new AccountFooter(frame)) {
  setObjectName(QStringLiteral("sidebar"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(kSidebarWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  column->setSpacing(2);

  auto* brand = new QHBoxLayout;
  brand->setContentsMargins(kRemPx / 2, 0, kRemPx / 2, kRemPx);
  brand->setSpacing(kRemPx * 3 / 4);
  logo_->setObjectName(QStringLiteral("brand-logo"));
  logo_->setFixedSize(kLogoPx, kLogoPx);
  logo_->setPixmap(logo_pixmap(kLogoPx, 2.0));
  brand->addWidget(logo_);
  auto* brand_text = new QVBoxLayout;
  brand_text->setSpacing(0);
  brand_name_->setObjectName(QStringLiteral("brand-name"));
  brand_name_->setProperty("ui", QStringLiteral("brand-name"));
  brand_tagline_->setObjectName(QStringLiteral("brand-tagline"));
  brand_tagline_->setProperty("ui", QStringLiteral("brand-tagline"));
  brand_text->addWidget(brand_name_);
  brand_text->addWidget(brand_tagline_);
  brand->addLayout(brand_text, 1);
  column->addLayout(brand);

  for (const NavItem& item : kMainNavItems) {
    rows_.push_back(new NavRow(item, frame));
    column->addWidget(rows_.back());
  }
  aux_heading_->setObjectName(QStringLiteral("nav.group.aux"));
  aux_heading_->setProperty("ui", QStringLiteral("nav-group"));
  column->addWidget(aux_heading_);
  for (const NavItem& item : kAuxNavItems) {
    rows_.push_back(new NavRow(item, frame));
    column->addWidget(rows_.back());
  }
  column->addStretch(1);
  column->addWidget(footer_);
}

void Sidebar::render(const Desktop& desktop) {
  const auto set_text = [](QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
  };
  set_text(brand_name_, tr_key("brand.name"));
  set_text(brand_tagline_, tr_key("brand.tagline"));
  set_text(aux_heading_, tr_key("nav.group.aux"));
  for (NavRow* row : rows_) row->render(desktop.page);
  footer_->render(desktop);
}

}  // namespace ardvex::desktop
