#include "views/models/selfcheck/selfcheck_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/download_self_check_ops.hpp"
#include "app/update_frame.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "views/models/dialog_parts.hpp"
#include "views/models/selfcheck/selfcheck_rows.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kSelfCheckCardWidth = 440;

bool is_drive_check(std::string_view id) {
  return id == "runtime_profile" || id == "download_eligible" || id.starts_with("volume_");
}


void show_items(KeyedRows* rows, const std::vector<DownloadCheckItem>& items, bool drive) {
  QStringList keys;
  std::vector<const DownloadCheckItem*> shown;
  for (const DownloadCheckItem& item : items) {
    if (item.id == "risk_ack" || is_drive_check(item.id) != drive) continue;
    keys << to_qstring(item.id) + QLatin1Char('#') + QString::number(shown.size());
    shown.push_back(&item);
  }
  rows->set_keys(keys);
  for (qsizetype i = 0; i < keys.size(); ++i) rows->row_as<SelfCheckItemRow>(keys[i])->render(*shown[i]);
  rows->setVisible(!keys.isEmpty());
}
}  // namespace

SelfCheckDialog::SelfCheckDialog(UpdateFrame& frame, QWidget* parent)
    : ModalOverlay(QStringLiteral("selfcheck-scrim"), QStringLiteral("selfcheck-card"), kSelfCheckCardWidth, parent),
      frame_(frame),
      title_(dialog_label(dlg::kTitle)),
      general_(new KeyedRows([](const QString&) { return new SelfCheckItemRow; })),
      destination_title_(dialog_label(dlg::kSection)),
      no_volumes_(dialog_label(dlg::kMuted)),
      volumes_(new KeyedRows(
          [&frame](const QString& id) { return new SelfCheckVolumeRow(frame, id.toStdString()); })),
      pick_volume_(new ActionButton(QStringLiteral("selfcheck-pick-volume"))),
      drive_checks_(new KeyedRows([](const QString&) { return new SelfCheckItemRow; })),
      speed_probe_(new ActionButton(QStringLiteral("selfcheck-speed-probe"))),
      preview_note_(dialog_label(dlg::kSmallMuted)),
      notice_(dialog_label(dlg::kWarning)),
      risk_text_(dialog_label(dlg::kBody)),
      risk_ack_(tick_box(QStringLiteral("selfcheck-risk-ack"))),
      slow_row_(new QWidget),
      slow_text_(dialog_label(dlg::kWarning)),
      slow_ack_(tick_box(QStringLiteral("selfcheck-slow-speed-ack"))),
      blocked_(dialog_label(dlg::kWarning)),
      download_(new ActionButton(QStringLiteral("selfcheck-download"))),
      cancel_(dialog_secondary_button(QStringLiteral("selfcheck-cancel"))) {
  QVBoxLayout* column = body();
  column->setSpacing(16);
  column->addWidget(title_);
  general_->set_spacing(8);
  column->addWidget(general_);

  auto* destination = new QVBoxLayout;
  destination->setSpacing(8);
  destination->addWidget(destination_title_);
  destination->addWidget(no_volumes_);
  volumes_->set_spacing(6);
  destination->addWidget(volumes_);
  auto* pick_row = new QHBoxLayout;
  pick_row->addWidget(pick_volume_);
  pick_row->addStretch(1);
  destination->addLayout(pick_row);
  drive_checks_->set_spacing(8);
  destination->addWidget(drive_checks_);
  auto* probe_row = new QHBoxLayout;
  probe_row->addWidget(speed_probe_);
  probe_row->addStretch(1);
  destination->addLayout(probe_row);
  destination->addWidget(preview_note_);
  column->addLayout(destination);
  column->addWidget(notice_);

  auto* risk_row = new QHBoxLayout;
  risk_row->setSpacing(10);
  risk_row->addWidget(risk_text_, 1);
  risk_row->addWidget(risk_ack_, 0, Qt::AlignTop);
  column->addLayout(risk_row);
  auto* slow_layout = new QHBoxLayout(slow_row_);
  slow_layout->setContentsMargins(0, 0, 0, 0);
  slow_layout->setSpacing(10);
  slow_text_->setProperty("ui", QString::fromLatin1(dlg::kWarning));
  slow_layout->addWidget(slow_text_, 1);
  slow_layout->addWidget(slow_ack_, 0, Qt::AlignTop);
  column->addWidget(slow_row_);

  column->addWidget(blocked_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(download_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  on_click(pick_volume_->button(), frame, spawn_register_frontier_volume);
  on_click(speed_probe_->button(), frame, spawn_download_speed_probe);
  on_click(risk_ack_, frame, toggle_selfcheck_risk_ack);
  on_click(slow_ack_, frame, toggle_selfcheck_slow_speed_ack);
  on_click(download_->button(), frame, confirm_frontier_download);
  on_click(cancel_, frame, close_download_selfcheck);
}

void SelfCheckDialog::render(const Desktop& desktop) {
  const DownloadSelfCheck& check = *desktop.library.download_check;
  show_text(title_, tr_key("models.selfcheck.title", {{"m", check.model_id}}));
  show_items(general_, check.items, false);

  show_text(destination_title_, tr_key("models.selfcheck.preview_title"));
  no_volumes_->setVisible(check.volumes.empty());
  show_text(no_volumes_, tr_key("models.selfcheck.vol_empty"));
  QStringList ids;
  for (const VolumeRootView& v : check.volumes) ids << to_qstring(v.id);
  volumes_->set_keys(ids);
  volumes_->setVisible(!ids.isEmpty());
  for (const VolumeRootView& v : check.volumes)
    volumes_->row_as<SelfCheckVolumeRow>(to_qstring(v.id))->render(v, check.chosen_volume_id == v.id);
  if (check.check_running) {
    pick_volume_->set(tr_key("models.selfcheck.vol_checking"), false);
  } else {
    pick_volume_->set(tr_key("models.selfcheck.vol_register"), true);
  }
  show_items(drive_checks_, check.items, true);
  const bool can_probe = !check.speed_probe_running && !check.check_running && check.chosen_volume_id;
  speed_probe_->set(tr_key(check.speed_probe_running ? "models.selfcheck.probing_speed" : "models.selfcheck.probe_speed"),
                    can_probe);
  show_text(preview_note_, tr_key("models.selfcheck.preview_note"));

  notice_->setVisible(check.notice.has_value());
  if (check.notice) show_text(notice_, to_qstring(*check.notice));
  show_text(risk_text_,
            tr_key(check.experimental ? "models.selfcheck.risk_desc" : "models.selfcheck.risk_desc_stable"));
  set_ticked(risk_ack_, check.risk_acknowledged);
  const bool slow = selfcheck_slow_drive(check);
  slow_row_->setVisible(slow);
  show_text(slow_text_, tr_key("models.selfcheck.slow_speed_ack"));
  set_ticked(slow_ack_, check.slow_speed_acknowledged);

  QStringList reasons;
  for (const std::string_view key : selfcheck_blocked_reasons(check)) reasons << tr_key(key);
  blocked_->setVisible(!reasons.isEmpty());
  show_text(blocked_, reasons.join(QLatin1Char('\n')));
  download_->set(tr_key("models.selfcheck.btn_download"), selfcheck_can_download(check));
  show_text(cancel_, tr_key("models.selfcheck.btn_cancel"));
  fit();
}

}  // namespace ardvex::desktop
