#include "views/models/import_panel/import_button.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/import_ops/import_operations.hpp"
#include "app/update_frame.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/models/dialog_parts.hpp"

namespace ardvex::desktop {

namespace {
QString import_button_rules() {
  return QStringLiteral(
             "QPushButton[ui=\"import-open\"] { background: %1; border: 1px solid %2; border-radius: 9px; "
             "padding: 6px 12px; }\n"
             "QLabel[ui=\"import-open-label\"] { font-size: 14px; color: %3; background: transparent; }\n")
      .arg(css(role::card_bg), css(role::line), css(role::ink));
}
const RegisterStyleFragment kImportButtonStyle{StyleRank::Page, "import-button", import_button_rules};
}  // namespace

ImportButton::ImportButton(UpdateFrame& frame, QWidget* parent)
    : QPushButton(parent), label_(new QLabel), badge_(new PillBadge) {
  setObjectName(QStringLiteral("import-open"));
  setProperty("ui", QStringLiteral("import-open"));
  setCursor(Qt::PointingHandCursor);
  set_hover_look(this, HoverLook::AccentTint);
  label_->setProperty("ui", QStringLiteral("import-open-label"));
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  row->addWidget(label_);
  row->addWidget(badge_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [&frame] { frame.update(toggle_import_panel); });
}

QString import_button_label(const ImportState& imports) {
  const bool scanning = imports.import_panel_open && imports.import_scanning;
  return QStringLiteral("+ ") + tr_key(scanning ? "models.import.scanning" : "models.import.button");
}

void ImportButton::render(const Desktop& desktop) {
  const ImportState& imports = desktop.imports;
  show_text(label_, import_button_label(imports));
  const std::size_t ready = count_import_candidates(imports.import_candidates).ready;
  const bool badge = ready > 0 && !imports.import_panel_open;
  badge_->setVisible(badge);
  if (badge) badge_->set(QString::number(ready), role::accent.pick(), role::on_accent.pick());
  setMinimumSize(layout()->sizeHint());
}

}  // namespace ardvex::desktop
