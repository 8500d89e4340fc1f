#include "views/models/group_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/desktop.hpp"
#include "app/model_list_helpers.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_actions.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/models/card_pieces.hpp"
#include "views/models/popups.hpp"
#include "views/models/row_action.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {
namespace {

QString group_card_rules() {
  return QStringLiteral(
             "*[ui=\"models-toggle\"] { background: transparent; border: none; font-size: %1px; color: %2; }\n"
             "*[ui=\"models-variant\"] { background: %3; border-radius: 9px; }\n"
             "*[ui=\"models-variant\"][active=\"true\"] { background: %4; }\n")
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::card_bg), css(Rgba{role::accent.pick().rgb, 0x1F}));
}
const RegisterStyleFragment kGroupCardStyle{StyleRank::Page, "models-group-card", group_card_rules};

QLabel* small_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  set_style_property(label, "ui", QStringLiteral("models-small"));
  return label;
}

// One variant of an expanded card.
class VariantRow : public QFrame {
 public:
  explicit VariantRow(UpdateFrame& frame) {
    setAttribute(Qt::WA_StyledBackground);
    set_style_property(this, "ui", QStringLiteral("models-variant"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 14, 8);
    row->setSpacing(8);
    default_mark_ = new PillBadge(this);
    spec_ = small_label(this);
    copy_ = new CopyIdButton(frame, this);
    action_ = new RowActionArea(frame, this);
    menu_ = new RowMenu(frame, this);
    row->addWidget(default_mark_);
    row->addWidget(spec_);
    row->addWidget(copy_);
    row->addStretch(1);
    row->addWidget(action_);
    row->addWidget(menu_);
  }

  void render(const ModelEntryView& entry, bool active, CapabilityKind capability, const Desktop& desktop) {
    const auto tab = static_cast<CapabilityTab>(capability);
    set_style_property(this, "active", active ? QStringLiteral("true") : QStringLiteral("false"));
    default_mark_->setVisible(active);
    if (active) default_mark_->set(tr_key("models.default_mark"), role::accent_wash.pick(), role::accent.pick());
    spec_->setText(model_spec_text(entry));
    spec_->setObjectName(to_qstring("spec-sub-" + entry.id));
    spec_->setToolTip(tr_key("models.tip_spec"));
    copy_->set("sub", entry.family + ":" + entry.variant, desktop.library.copied_model_key);
    action_->render("sub", tab, desktop, entry);
    render_model_row_menu(menu_, "sub", tab, desktop, entry);
  }

 private:
  PillBadge* default_mark_;
  QLabel* spec_;
  CopyIdButton* copy_;
  RowActionArea* action_;
  RowMenu* menu_;
};

}  // namespace

GroupCard::GroupCard(UpdateFrame& frame, QWidget* parent) : CardSurface(parent), frame_(frame) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  column->setSpacing(6);
  title_ = new RowTitleLine(frame, this);
  note_ = small_label(this);
  note_->setWordWrap(true);
  auto* spec_row = new QHBoxLayout;
  spec_row->setSpacing(8);
  spec_ = small_label(this);
  fit_ = new QLabel(this);
  spec_row->addWidget(spec_);
  spec_row->addWidget(fit_);
  spec_row->addStretch(1);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(kRemPx / 2);
  actions_ = new QWidget(this);
  auto* actions_row = new QHBoxLayout(actions_);
  actions_row->setContentsMargins(0, 0, 0, 0);
  actions_row->setSpacing(kRemPx / 2);
  action_ = new RowActionArea(frame, actions_);
  menu_ = new RowMenu(frame, actions_);
  actions_row->addWidget(action_);
  actions_row->addWidget(menu_);
  toggle_ = new QPushButton(this);
  set_style_property(toggle_, "ui", QStringLiteral("models-toggle"));
  footer->addWidget(actions_);
  footer->addStretch(1);
  footer->addWidget(toggle_);
  variants_ = new KeyedRows([&frame](const QString&) { return new VariantRow(frame); }, this);
  variants_->set_spacing(4);
  auto* indented = new QHBoxLayout;
  indented->setContentsMargins(20, 0, 0, 0);
  indented->addWidget(variants_);
  column->addWidget(title_);
  column->addWidget(note_);
  column->addLayout(spec_row);
  column->addLayout(footer);
  column->addLayout(indented);
  connect(toggle_, &QPushButton::clicked, this, [this] {
    const std::string key = toggle_->property("group").toString().toStdString();
    frame_.update([&](Frame& f) { toggle_quant_variants(f, key); });
  });
}

bool GroupCard::render(const ModelGroup& group, CapabilityKind capability, const Desktop& desktop,
                       const std::string& query) {
  render_theme();
  const ModelEntryView* primary = primary_variant(group);
  const ModelEntryView* active = active_variant(group, model_for_capability(desktop, capability));
  const std::vector<const ModelEntryView*> listed = listed_variants(group, active, query);
  setVisible(!listed.empty());
  if (listed.empty()) return false;
  const bool single = group.rows.size() == 1;
  const std::string prefix = single ? "sub" : "more";
  const std::string title_id = group_title_id(*primary);
  const auto tab = static_cast<CapabilityTab>(capability);

  title_->name()->setText(to_qstring(derive_model_display_name(desktop.library.models, *primary)));
  const bool frontier = std::ranges::any_of(listed, [](const ModelEntryView* r) { return r->frontier; });
  const bool experimental = std::ranges::any_of(listed, [](const ModelEntryView* r) { return r->experimental; });
  set_tier_badge(title_->badge(), single ? primary->frontier : frontier, single ? primary->experimental : experimental,
                 primary->memory_tier, to_qstring("tier-" + prefix + "-" + title_id));
  title_->copy_button()->set(prefix, title_id, desktop.library.copied_model_key);
  note_->setText(to_qstring(primary->note));
  note_->setVisible(!primary->note.empty());
  const ModelEntryView& shown = single ? *primary : *active;
  spec_->setText(model_spec_text(shown));
  spec_->setObjectName(to_qstring("spec-" + prefix + "-" + shown.id));
  spec_->setToolTip(tr_key("models.tip_spec"));
  set_fit_badge(fit_, shown.fit_level);

  const bool expanded = !single && (!query.empty() || desktop.library.expanded_variant_group == title_id);
  actions_->setVisible(single || !expanded);
  action_->render(prefix, tab, desktop, shown);
  render_model_row_menu(menu_, prefix, tab, desktop, shown);

  toggle_->setVisible(!single);
  if (!single) {
    QString text = tr_key("models.quants_n", {{"n", std::to_string(listed.size())}});
    const bool searching = !query.empty();
    if (!searching) text += expanded ? QStringLiteral(" ▴") : QStringLiteral(" ▾");
    set_button_text(toggle_, text);
    toggle_->setObjectName(to_qstring("more-exp-" + title_id));
    toggle_->setProperty("group", to_qstring(title_id));
    toggle_->setEnabled(!searching);
    toggle_->setCursor(searching ? Qt::ArrowCursor : Qt::PointingHandCursor);
    toggle_->setToolTip(searching ? QString() : tr_key("models.tip_expand"));
    set_hover_look(toggle_, searching ? HoverLook::None : HoverLook::TextInk);
  }
  QStringList keys;
  if (expanded)
    for (const ModelEntryView* row : listed) keys << to_qstring(row->id);
  variants_->set_keys(keys);
  variants_->setVisible(expanded);
  for (const ModelEntryView* row : listed) {
    if (!expanded) break;
    static_cast<VariantRow*>(variants_->row(to_qstring(row->id)))->render(*row, row == active, capability, desktop);
  }
  return true;
}

}  // namespace ardvex::desktop
