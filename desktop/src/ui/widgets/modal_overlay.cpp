#include "ui/widgets/modal_overlay.hpp"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kCardPadding = 20;
constexpr int kWindowMargin = 24;

QString modal_rules() {
  // The same dark veil in both themes.
  return QStringLiteral(
             "*[ui=\"modal-scrim\"] { background: %1; }\n"
             "QScrollArea[ui=\"modal-scroll\"] { background: transparent; border: none; }\n"
             "*[ui=\"modal-content\"] { background: transparent; }\n")
      .arg(css(Rgba{0x0A1714, 0xB3}));
}
const RegisterStyleFragment kModalStyle{StyleRank::Widget, "modal-overlay", modal_rules};
}  // namespace

ModalOverlay::ModalOverlay(const QString& scrim_id, const QString& card_id, int card_width, QWidget* parent)
    : QWidget(parent),
      card_(new CardSurface(this)),
      scroll_(new QScrollArea(card_)),
      content_(new QWidget),
      body_(new QVBoxLayout(content_)),
      card_width_(card_width) {
  setObjectName(scrim_id);
  setProperty("ui", QStringLiteral("modal-scrim"));
  setAttribute(Qt::WA_StyledBackground);
  card_->setObjectName(card_id);
  card_->setFixedWidth(card_width);
  auto* card_column = new QVBoxLayout(card_);
  card_column->setContentsMargins(0, 0, 0, 0);
  card_column->addWidget(scroll_);
  scroll_->setProperty("ui", QStringLiteral("modal-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setProperty("ui", QStringLiteral("modal-content"));
  content_->setAttribute(Qt::WA_StyledBackground);
  body_->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
  body_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  scroll_->setWidget(content_);
}

void ModalOverlay::fit() {
  content_->setFixedWidth(card_width_);
  body_->activate();
  const int wanted = content_->sizeHint().height();
  const int room = std::max(120, height() - 2 * kWindowMargin);
  const bool scrolls = wanted > room;
  if (scrolls) content_->setFixedWidth(card_width_ - scroll_->verticalScrollBar()->sizeHint().width());
  card_->setFixedHeight(std::min(wanted, room));
  QRect box(QPoint(), card_->size());
  box.moveCenter(rect().center());
  card_->setGeometry(box);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event) {
  if (!card_->geometry().contains(event->position().toPoint())) Q_EMIT scrim_pressed();
  event->accept();
}

void ModalOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

}  // namespace ardvex::desktop
