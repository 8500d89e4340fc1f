#include "views/capabilities_page.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/navigation.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kOverviewIconTilePx = 40;  // 2.5 rem
constexpr int kOverviewIconPx = 20;

QString overview_rules() {
  return QStringLiteral(
             "*[ui=\"caps-icon-tile\"] { background: %1; border-radius: 12px; }\n"
             "*[ui=\"caps-name\"] { font-weight: 700; color: %2; }\n"
             "*[ui=\"caps-desc\"] { font-size: %3px; color: %4; }\n"
             "*[ui=\"caps-open\"] { font-size: %3px; font-weight: 700; color: %5; }\n")
      .arg(css(role::accent_wash), css(role::ink), QString::number(kRemPx * 7 / 8), css(role::ink_muted),
           css(role::accent_pressed));
}
const RegisterStyleFragment kOverviewStyle{StyleRank::Page, "page-capabilities", overview_rules};

PageView* build_capabilities_page(UpdateFrame& frame) {
  return new CapabilitiesPage(frame);
}
const RegisterPage kCapabilitiesPage{{PageKind::Capabilities, "page-capabilities", build_capabilities_page}};
const RegisterShots kOverviewShots{{
    {.name = "capabilities", .page = DesktopPage::of(PageKind::Capabilities), .state = signed_in_shot},
    {.name = "capabilities-card-hover",
     .page = DesktopPage::of(PageKind::Capabilities),
     .state = signed_in_shot,
     .hover_id = "caps-card-ocr"},
}};

// The whole card is the click target: a press and release inside it.
class OverviewCard : public CardSurface {
 public:
  OverviewCard(UpdateFrame& frame, CapabilityTab tab) : frame_(frame), tab_(tab) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      const CapabilityTab tab = tab_;
      frame_.update([tab](Frame& f) { choose_capability_page(f, tab); });
    }
    CardSurface::mouseReleaseEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  UpdateFrame& frame_;
  CapabilityTab tab_;
};

QLabel* label_with(const char* ui, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setProperty("ui", QString::fromLatin1(ui));
  // Clicks on the texts belong to the card.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

CapabilitiesPage::CapabilitiesPage(UpdateFrame& frame, QWidget* parent)
    : HeaderPage(
          [](const Desktop&) {
            return HeaderKeys{"caps.title", "caps.subtitle"};
          },
          parent) {
  auto* grid = new QGridLayout;
  grid->setSpacing(kRemPx);
  for (size_t i = 0; i < kOverviewCards.size(); ++i) {
    const OverviewCardKeys& keys = kOverviewCards[i];
    auto* surface = new OverviewCard(frame, keys.tab);
    surface->setObjectName(QString::fromLatin1(keys.id));
    set_hover_look(surface, HoverLook::BorderAccent);
    auto* column = new QVBoxLayout(surface);
    const int pad = static_cast<int>(1.25 * kRemPx);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(kRemPx * 3 / 4);
    Card& card = cards_[i];
    card.surface = surface;
    card.icon = label_with("caps-icon-tile", surface);
    card.icon->setAttribute(Qt::WA_StyledBackground);
    card.icon->setFixedSize(kOverviewIconTilePx, kOverviewIconTilePx);
    card.icon->setAlignment(Qt::AlignCenter);
    card.name = label_with("caps-name", surface);
    card.description = label_with("caps-desc", surface);
    card.description->setWordWrap(true);
    card.open = label_with("caps-open", surface);
    column->addWidget(card.icon);
    column->addWidget(card.name);
    column->addWidget(card.description);
    column->addStretch(1);
    column->addWidget(card.open);
    grid->addWidget(surface, static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  body()->addLayout(grid);
}

void CapabilitiesPage::render(const Desktop& desktop) {
  HeaderPage::render(desktop);
  const QColor icon_colour = to_qcolor(role::accent.pick());
  for (size_t i = 0; i < kOverviewCards.size(); ++i) {
    const OverviewCardKeys& keys = kOverviewCards[i];
    Card& card = cards_[i];
    card.surface->render_theme();
    card.icon->setPixmap(themed_icon(IconRef{keys.icon}, icon_colour, kOverviewIconPx).pixmap(kOverviewIconPx, kOverviewIconPx));
    card.name->setText(tr_key(keys.name_key));
    card.description->setText(tr_key(keys.description_key));
    card.open->setText(tr_key("caps.open"));
  }
}

}  // namespace ardvex::desktop
