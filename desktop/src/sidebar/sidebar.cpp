#include "sidebar/sidebar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "sidebar/account_footer.hpp"
#include "sidebar/nav_items.hpp"
#include "ui/app_theme.hpp"
#include "ui/icons.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {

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
