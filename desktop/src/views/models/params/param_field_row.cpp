#include "views/models/params/param_field_row.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "views/models/dialog_parts.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kControlColumn = 150;
constexpr int kTrailingColumn = 40;

QString param_row_rules() {
  return QStringLiteral(
             "QLabel[ui=\"param-src\"] { font-size: 12px; color: %1; }\n"
             "QLabel[ui=\"param-src\"][src=\"factory\"] { color: %2; }\n"
             "QLabel[ui=\"param-src\"][src=\"user\"] { color: %3; }\n")
      .arg(css(role::group_label), css(role::ink_muted), css(role::accent_soft));
}
const RegisterStyleFragment kParamRowStyle{StyleRank::Page, "param-row", param_row_rules};
}  // namespace

std::string_view param_source_key(std::string_view src) {
  if (src == "factory") return "models.params.src_factory";
  if (src == "user") return "models.params.src_user";
  return "models.params.src_builtin";
}

ParamFieldRow::ParamFieldRow(QWidget* control, QWidget* trailing, QWidget* parent)
    : QWidget(parent), label_(dialog_label(dlg::kBody)), badge_(new QLabel) {
  label_->setWordWrap(false);
  badge_->setProperty("ui", QStringLiteral("param-src"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* left = new QHBoxLayout;
  left->setSpacing(6);
  left->addWidget(label_);
  left->addWidget(badge_);
  left->addStretch(1);
  row->addLayout(left, 1);
  auto* control_box = new QWidget;
  control_box->setFixedWidth(kControlColumn);
  auto* control_row = new QHBoxLayout(control_box);
  control_row->setContentsMargins(0, 0, 0, 0);
  control_row->addStretch(1);
  control_row->addWidget(control);
  row->addWidget(control_box);
  auto* trailing_box = new QWidget;
  trailing_box->setFixedWidth(kTrailingColumn);
  auto* trailing_row = new QHBoxLayout(trailing_box);
  trailing_row->setContentsMargins(0, 0, 0, 0);
  trailing_row->addStretch(1);
  if (trailing) trailing_row->addWidget(trailing);
  row->addWidget(trailing_box);
}

void ParamFieldRow::render(const QString& label, const std::optional<std::string>& source) {
  show_text(label_, label);
  badge_->setVisible(source.has_value());
  if (!source) return;
  const std::string_view key = param_source_key(*source);
  const QString src = key == "models.params.src_factory" ? QStringLiteral("factory")
                      : key == "models.params.src_user"  ? QStringLiteral("user")
                                                         : QStringLiteral("builtin");
  set_style_property(badge_, "src", src);
  show_text(badge_, tr_key(key));
}

}  // namespace ardvex::desktop
