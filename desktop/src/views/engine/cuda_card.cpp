#include "views/engine/cuda_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend_download.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {
namespace {

QString cuda_card_rules() {
  return QStringLiteral(
             "*[ui=\"cuda-card\"] { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
             "*[ui=\"cuda-title\"] { font-size: %3px; color: %4; background: transparent; }\n"
             "*[ui=\"cuda-text\"] { font-size: %5px; color: %6; background: transparent; }\n"
             "*[ui=\"cuda-error\"] { font-size: %5px; color: %7; background: transparent; }\n"
             "*[ui=\"cuda-close\"] { font-size: %3px; color: %6; background: transparent; border: none; "
             "border-radius: 6px; padding: 0 8px; }\n")
      .arg(css(role::panel_bg), css(role::accent))
      .arg(kTextSm)
      .arg(css(role::ink))
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::warning));
}
const RegisterStyleFragment kCudaCardStyle{StyleRank::Page, "engine-cuda-card", cuda_card_rules};

QLabel* card_text(const char* ui) {
  auto* label = new QLabel;
  label->setProperty("ui", QString::fromLatin1(ui));
  label->setWordWrap(true);
  return label;
}

}  // namespace

CudaCard::CudaCard(UpdateFrame& frame, QWidget* parent)
    : QFrame(parent),
      title_(card_text("cuda-title")),
      close_(new QPushButton(QStringLiteral("✕"))),
      description_(card_text("cuda-text")),
      progress_(card_text("cuda-text")),
      error_(card_text("cuda-error")),
      download_(new QPushButton) {
  setObjectName(QStringLiteral("engine-cuda-card"));
  setProperty("ui", QStringLiteral("cuda-card"));
  setAttribute(Qt::WA_StyledBackground);
  close_->setObjectName(QStringLiteral("cuda-close"));
  close_->setProperty("ui", QStringLiteral("cuda-close"));
  close_->setCursor(Qt::PointingHandCursor);
  set_hover_look(close_, HoverLook::TextInk);
  download_->setObjectName(QStringLiteral("cuda-dl"));
  gradient_primary_button(download_);
  progress_->setObjectName(QStringLiteral("cuda-progress"));
  error_->setObjectName(QStringLiteral("cuda-error"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  column->setSpacing(kRemPx / 2);
  auto* title_row = new QHBoxLayout;
  title_row->addWidget(title_, 1);
  title_row->addWidget(close_);
  column->addLayout(title_row);
  column->addWidget(description_);
  column->addWidget(progress_);
  column->addWidget(error_);
  auto* button_row = new QHBoxLayout;
  button_row->addWidget(download_);
  button_row->addStretch(1);
  column->addLayout(button_row);

  QObject::connect(close_, &QPushButton::clicked, this, [&frame] { frame.update(dismiss_backend_prompt); });
  QObject::connect(download_, &QPushButton::clicked, this, [this, &frame] {
    if (!offered_) return;
    frame.update([package = *offered_](Frame& f) { spawn_backend_download(f, package); });
  });
}

void CudaCard::render(const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  const bool shown = engine.recommended_backend || engine.backend_download_error;
  setVisible(shown);
  offered_ = engine.recommended_backend;
  if (!shown) return;
  const bool downloading = engine.backend_download_busy;
  set_text(title_, tr_key("engine.cuda_card_title"));
  set_text(description_, tr_key("engine.cuda_card_desc"));
  close_->setVisible(!downloading);
  progress_->setVisible(downloading);
  error_->setVisible(!downloading && engine.backend_download_error.has_value());
  download_->setVisible(!downloading);
  if (downloading) {
    const auto& progress = engine.backend_download_progress;
    set_text(progress_,
             progress ? tr_key("engine.cuda_dl_pct", {{"pct", progress->first}, {"speed", progress->second}})
                      : tr_key("engine.cuda_downloading"));
  } else if (engine.backend_download_error) {
    set_text(error_, tr_key("engine.cuda_card_err", {{"e", *engine.backend_download_error}}));
    set_text(download_, tr_key("engine.cuda_retry"));
  } else {
    set_text(download_, tr_key("engine.cuda_action"));
  }
}

}  // namespace ardvex::desktop
