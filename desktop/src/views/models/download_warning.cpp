#include "views/models/download_warning.hpp"

#include <QPointer>
#include <QPushButton>

#include "app/desktop.hpp"
#include "app/models_page_actions.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

DownloadWarningRow::DownloadWarningRow(UpdateFrame& frame, const QString& id_prefix, QWidget* parent)
    : StatusDotRowWidget(parent), force_(new QPushButton(actions())), cancel_(new QPushButton(actions())) {
  // The buttons live in the row's action area from the start.
  force_->setObjectName(id_prefix + QStringLiteral("-force"));
  gradient_primary_button(force_);
  cancel_->setObjectName(id_prefix + QStringLiteral("-cancel"));
  cancel_->setProperty("ui", QStringLiteral("button"));
  cancel_->setCursor(Qt::PointingHandCursor);
  QPointer<UpdateFrame> weak(&frame);
  connect(force_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update([](Frame& f) { force_download(f); });
  });
  connect(cancel_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update([](Frame& f) { cancel_download_warning(f); });
  });
  hide();
}

bool DownloadWarningRow::render(const LibraryState& library, const std::optional<std::string>& model_id) {
  const auto& blocked = library.download_blocked;
  const bool shown = blocked && (!model_id || blocked->first == *model_id);
  setVisible(shown);
  if (!shown) return false;
  set_button_text(force_, tr_key("models.dl_warn_force"));
  set_button_text(cancel_, tr_key("models.dl_warn_cancel"));
  set(StatusDotRow{.actions = {force_, cancel_}, .title = to_qstring(blocked->second)});
  return true;
}

}  // namespace ardvex::desktop
