#include "views/models/card_pieces.hpp"

#include <QHBoxLayout>
#include <algorithm>

#include "app/models_page_actions.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/models/model_groups.hpp"

namespace ardvex::desktop {
namespace {

constexpr int kCopyIdMaxPx = 220;

QString card_piece_rules() {
  return QStringLiteral(
             "*[ui=\"models-copy\"] { background: transparent; border: none; padding: 0; }\n"
             "*[ui=\"models-copy-id\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"models-copy-mark\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"models-copy-mark\"][copied=\"true\"] { color: %3; }\n"
             "*[ui=\"models-name\"] { font-size: %4px; font-weight: 700; color: %5; }\n"
             "*[ui=\"models-small\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"models-fit\"] { font-size: %1px; font-weight: 600; }\n"
             "*[ui=\"models-fit\"][level=\"strained\"] { color: %6; }\n"
             "*[ui=\"models-fit\"][level=\"cant\"] { color: %7; }\n")
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::accent))
      .arg(kTextSm)
      .arg(css(role::ink), css(role::notice), css(role::warning));
}
const RegisterStyleFragment kCardPieceStyle{StyleRank::Page, "models-card-pieces", card_piece_rules};

constexpr ColorPair kFrontierColour{{0xB4530A}, {0xF0A63C}};
constexpr ColorPair kEntryColour{{0x1A8A56}, {0x34C07F}};
constexpr ColorPair kMainColour{{0xA9710A}, {0xD9A441}};
constexpr ColorPair kHighColour{{0x22417E}, {0x4569B8}};

QLabel* card_label(const char* ui, QWidget* parent) {
  auto* label = new QLabel(parent);
  set_style_property(label, "ui", QString::fromLatin1(ui));
  return label;
}

}  // namespace

std::string copy_key(std::string_view prefix, std::string_view model_id) {
  return std::string(prefix) + "-" + std::string(model_id);
}

QString model_spec_text(const ModelEntryView& entry) {
  QStringList parts;
  if (!entry.quant.empty()) {
    parts << tr_key("models.spec_quant_only", {{"quant", entry.quant}});
  } else if (!entry.params.empty()) {
    parts << to_qstring(entry.params);
  }
  if (const std::string size = format_size_label(entry.size_bytes); !size.empty()) parts << to_qstring(size);
  parts << tr_key("models.spec_min_ram", {{"gb", std::to_string(entry.min_mac_gb)}});
  return parts.join(QStringLiteral(" · "));
}

CopyIdButton::CopyIdButton(UpdateFrame& frame, QWidget* parent) : QPushButton(parent), frame_(frame) {
  setCursor(Qt::PointingHandCursor);
  set_style_property(this, "ui", QStringLiteral("models-copy"));
  set_hover_look(this, HoverLook::Fade82);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  id_ = ellipsis_text_max_width({}, kCopyIdMaxPx, this);
  set_style_property(id_, "ui", QStringLiteral("models-copy-id"));
  mark_ = card_label("models-copy-mark", this);
  for (QLabel* part : {static_cast<QLabel*>(id_), mark_}) {
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(part);
  }
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [this] {
    const std::string key = key_;
    const std::string id = model_id_;
    frame_.update([&](Frame& f) { copy_model_id(f, key, id); });
  });
}

void CopyIdButton::set(std::string_view prefix, const std::string& model_id,
                       const std::optional<std::string>& copied_key) {
  key_ = copy_key(prefix, model_id);
  model_id_ = model_id;
  const QString element_id = QStringLiteral("idcopy-") + to_qstring(key_);
  if (objectName() != element_id) setObjectName(element_id);
  const bool copied = copied_key == key_;
  const QString id_text = to_qstring(model_id);
  id_->set_full_text(id_text);
  // Cut only when longer than its 220 px, never squeezed by the row.
  id_->ensurePolished();
  id_->setMinimumWidth(std::min(id_->fontMetrics().horizontalAdvance(id_text) + 2, kCopyIdMaxPx));
  if (copied) {
    mark_->setPixmap({});
    mark_->setText(tr_key("models.copied"));
  } else {
    mark_->setText({});
    const int px = kTextXs;
    mark_->setPixmap(themed_icon(IconRef{"copy"}, to_qcolor(role::ink_muted.pick()), px).pixmap(px, px));
  }
  set_style_property(mark_, "copied", copied ? QStringLiteral("true") : QStringLiteral("false"));
  const QString tip = to_qstring(model_id) + QStringLiteral(" · ") + tr_key("models.copy_id_tip");
  if (toolTip() != tip) setToolTip(tip);
  // A button sizes itself by its own text, not by its layout's children.
  mark_->ensurePolished();
  setMinimumSize(layout()->sizeHint());
}

void set_tier_badge(PillBadge* badge, bool frontier, bool experimental, std::uint8_t memory_tier,
                    const QString& element_id) {
  const char* label = nullptr;
  const char* tip = "models.tip_tier";
  ColorPair colour = kEntryColour;
  if (frontier) {
    label = "models.badge_frontier";
    tip = experimental ? "models.tip_frontier" : "models.tip_frontier_stable";
    colour = kFrontierColour;
  } else if (memory_tier == 0) {
    label = "models.tier.entry";
  } else if (memory_tier == 1) {
    label = "models.tier.main";
    colour = kMainColour;
  } else if (memory_tier == 2) {
    label = "models.tier.high";
    colour = kHighColour;
  }
  badge->setVisible(label != nullptr);
  if (!label) return;
  if (badge->objectName() != element_id) badge->setObjectName(element_id);
  const Rgba text = colour.pick();
  badge->set(tr_key(label), Rgba{text.rgb, 0x14}, text);
  const QString tooltip = tr_key("models.endorsed_by") + QStringLiteral(" · ") + tr_key(tip);
  if (badge->toolTip() != tooltip) badge->setToolTip(tooltip);
}

void set_fit_badge(QLabel* badge, FitLevel level) {
  set_style_property(badge, "ui", QStringLiteral("models-fit"));
  if (level == FitLevel::Strained) {
    set_style_property(badge, "level", QStringLiteral("strained"));
    badge->setText(tr_key("models.fit.strained"));
  } else if (level == FitLevel::CantRun) {
    set_style_property(badge, "level", QStringLiteral("cant"));
    badge->setText(tr_key("models.fit.cant"));
  }
  badge->setVisible(level == FitLevel::Strained || level == FitLevel::CantRun);
}

RowTitleLine::RowTitleLine(UpdateFrame& frame, QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
  name_ = card_label("models-name", this);
  name_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  badge_ = new PillBadge(this);
  badge_->hide();
  copy_ = new CopyIdButton(frame, this);
  row_->addWidget(name_);
  row_->addWidget(badge_);
  row_->addWidget(copy_);
  row_->addStretch(1);
}

RowActionSlots::RowActionSlots(QWidget* action, QWidget* menu, QWidget* extra, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRemPx / 2);
  action->setMinimumWidth(104);
  row->addWidget(action, 0, Qt::AlignRight | Qt::AlignVCenter);
  auto* menu_slot = new QWidget(this);
  menu_slot->setFixedWidth(34);
  auto* menu_row = new QHBoxLayout(menu_slot);
  menu_row->setContentsMargins(0, 0, 0, 0);
  if (menu) menu_row->addWidget(menu, 0, Qt::AlignCenter);
  row->addWidget(menu_slot);
  auto* extra_slot = new QWidget(this);
  extra_slot->setFixedWidth(22);
  auto* extra_row = new QHBoxLayout(extra_slot);
  extra_row->setContentsMargins(0, 0, 0, 0);
  if (extra) extra_row->addWidget(extra, 0, Qt::AlignCenter);
  row->addWidget(extra_slot);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

}  // namespace ardvex::desktop
