#include "ui/widgets/export_row.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kFailedMaxHeightPx = 120;

QString export_row_rules() {
  const QString small = QString::number(kRemPx * 3 / 4);
  return QStringLiteral(
             "*[ui=\"export-message\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"export-failed\"] { font-size: %1px; color: %3; }\n"
             "*[ui=\"export-link\"] { background: transparent; border: none; padding: 0; font-size: %1px; "
             "font-weight: 500; color: %2; }\n"
             "*[ui=\"export-link\"][tone=\"accent\"] { color: %4; }\n")
      .arg(small, css(role::ink_muted), css(role::warning), css(role::accent_pressed));
}
const RegisterStyleFragment kExportRowStyle{StyleRank::Widget, "export-row", export_row_rules};

QPushButton* link(const QString& id) {
  auto* button = new QPushButton;
  button->setObjectName(id);
  button->setProperty("ui", QStringLiteral("export-link"));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

ExportRow::ExportRow(const QString& key, std::function<void(const std::string&)> on_reveal,
                     std::function<void()> on_dismiss, const char* dismiss_key, QWidget* parent)
    : QFrame(parent),
      exported_(ellipsis_text_flex(QString())),
      failed_(new QLabel),
      reveal_(link(QStringLiteral("reveal-export-") + key)),
      dismiss_(link(QStringLiteral("dismiss-export-") + key)),
      dismiss_key_(dismiss_key) {
  setObjectName(key);
  exported_->setProperty("ui", QStringLiteral("export-message"));
  exported_->set_cut_at_boundary(true);
  failed_->setProperty("ui", QStringLiteral("export-failed"));
  failed_->setWordWrap(true);
  failed_->setMaximumHeight(kFailedMaxHeightPx);
  failed_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  reveal_->setProperty("tone", QStringLiteral("accent"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRemPx * 3 / 4);
  row->addWidget(exported_, 1);
  row->addWidget(failed_, 1);
  row->addWidget(reveal_);
  row->addWidget(dismiss_);
  QObject::connect(reveal_, &QPushButton::clicked, this, [this, on_reveal = std::move(on_reveal)] { on_reveal(path_); });
  QObject::connect(dismiss_, &QPushButton::clicked, this, [on_dismiss = std::move(on_dismiss)] { on_dismiss(); });
}

void ExportRow::set(const ExportOutcome& outcome) {
  const auto* exported = std::get_if<ExportedTo>(&outcome);
  exported_->setVisible(exported != nullptr);
  reveal_->setVisible(exported != nullptr);
  failed_->setVisible(exported == nullptr);
  if (exported) {
    path_ = exported->path;
    exported_->set_full_text(tr_key("settings.logs.exported", {{"path", path_}}));
    // A long path gives up its folders, never the file's name; the whole
    // path is a hover away.
    const QString path = to_qstring(path_);
    const qsizetype name_start = path.lastIndexOf(QChar('/'));
    exported_->set_kept_tail(name_start >= 0 ? path.mid(name_start) : path);
    exported_->setToolTip(path);
  } else {
    const QString text = QStringLiteral("⚠ ") + to_qstring(std::get<ExportFailed>(outcome).message);
    set_label_text(failed_, text);
  }
  set_button_text(reveal_, tr_key("settings.logs.reveal.other"));
  set_button_text(dismiss_, tr_key(dismiss_key_));
}

}  // namespace ardvex::desktop
