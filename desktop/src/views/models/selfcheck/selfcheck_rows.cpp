#include "views/models/selfcheck/selfcheck_rows.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/download_self_check_ops.hpp"
#include "app/update_frame.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "views/models/dialog_parts.hpp"

namespace ardvex::desktop {

namespace {
QString selfcheck_row_rules() {
  return QStringLiteral(
             "QLabel[ui=\"sc-mark\"] { font-size: 14px; font-weight: 700; color: %1; }\n"
             "QLabel[ui=\"sc-mark\"][tone=\"ok\"] { color: %2; }\n"
             "QLabel[ui=\"sc-mark\"][tone=\"bad\"] { color: %3; }\n"
             "QLabel[ui=\"sc-mark\"][tone=\"faint\"] { color: %4; }\n"
             "QLabel[ui=\"sc-label\"] { font-size: 14px; font-weight: 600; color: %5; }\n"
             "QLabel[ui=\"sc-label\"][tone=\"muted\"] { color: %1; }\n")
      .arg(css(role::ink_muted), css(ColorPair{{0x1A8A56}, {0x34C07F}}), css(role::warning), css(role::line),
           css(role::ink));
}
const RegisterStyleFragment kSelfCheckRowStyle{StyleRank::Page, "selfcheck-rows", selfcheck_row_rules};

QLabel* mark_label() {
  auto* mark = new QLabel;
  mark->setProperty("ui", QStringLiteral("sc-mark"));
  mark->setFixedWidth(16);
  return mark;
}
}  // namespace

std::string_view selfcheck_check_label_key(std::string_view id) {
  struct Label {
    std::string_view id;
    std::string_view key;
  };
  static constexpr Label kLabels[] = {
      {"memory", "models.selfcheck.check_memory"},
      {"volume_space", "models.selfcheck.check_volume_space"},
      {"volume_fs", "models.selfcheck.check_volume_fs"},
      {"volume_not_system", "models.selfcheck.check_volume_not_system"},
      {"runtime_profile", "models.selfcheck.check_runtime_profile"},
      {"download_eligible", "models.selfcheck.check_download_eligible"},
  };
  for (const Label& label : kLabels)
    if (label.id == id) return label.key;
  return "models.selfcheck.check_other";
}

std::string_view selfcheck_volume_status_key(std::string_view status) {
  if (status == "read_only") return "models.selfcheck.vol_st_readonly";
  if (status == "unavailable") return "models.selfcheck.vol_st_unavailable";
  if (status == "identity_conflict") return "models.selfcheck.vol_st_conflict";
  return "models.selfcheck.vol_offline";
}

SelfCheckItemRow::SelfCheckItemRow(QWidget* parent)
    : QWidget(parent), mark_(mark_label()), label_(new QLabel), message_(dialog_label(dlg::kSmallMuted)) {
  label_->setProperty("ui", QStringLiteral("sc-label"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(mark_, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(0);
  text->addWidget(label_);
  text->addWidget(message_);
  row->addLayout(text, 1);
}

void SelfCheckItemRow::render(const DownloadCheckItem& item) {
  const char* tone = item.pending ? "muted" : item.ok ? "ok" : "bad";
  show_text(mark_, item.pending ? QStringLiteral("○") : item.ok ? QStringLiteral("✓") : QStringLiteral("✗"));
  set_style_property(mark_, "tone", QString::fromLatin1(tone));
  show_text(label_, tr_key(selfcheck_check_label_key(item.id)));
  message_->setVisible(!item.message.empty());
  show_text(message_, to_qstring(item.message));
}

SelfCheckVolumeRow::SelfCheckVolumeRow(UpdateFrame& frame, const std::string& volume_id, QWidget* parent)
    : QWidget(parent),
      frame_(frame),
      volume_id_(volume_id),
      mark_(mark_label()),
      label_(new QLabel),
      mount_(new EllipsisLabel),
      status_(dialog_label(dlg::kWarning)) {
  setObjectName(to_qstring("vol-" + volume_id));
  label_->setProperty("ui", QStringLiteral("sc-label"));
  mount_->setProperty("ui", QString::fromLatin1(dlg::kSmallMuted));
  status_->setWordWrap(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(mark_);
  row->addWidget(label_);
  row->addWidget(mount_, 1);
  row->addWidget(status_);
}

void SelfCheckVolumeRow::render(const VolumeRootView& volume, bool chosen) {
  const bool online = volume.status == "online";
  pickable_ = !chosen && online;
  setCursor(pickable_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  show_text(mark_, chosen ? QStringLiteral("◉") : QStringLiteral("○"));
  set_style_property(mark_, "tone", QString::fromLatin1(chosen ? "ok" : online ? "muted" : "faint"));
  show_text(label_, to_qstring(volume.label.empty() ? volume.id : volume.label));
  set_style_property(label_, "tone", QString::fromLatin1(online ? "ink" : "muted"));
  mount_->set_full_text(to_qstring(volume.mount_point));
  status_->setVisible(!online);
  if (!online) show_text(status_, tr_key(selfcheck_volume_status_key(volume.status)));
}

void SelfCheckVolumeRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!pickable_) return;
  frame_.update([id = volume_id_](Frame& f) { choose_download_volume(f, id); });
}

}  // namespace ardvex::desktop
