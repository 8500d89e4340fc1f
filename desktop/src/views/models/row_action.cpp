#include "views/models/row_action.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/desktop.hpp"
#include "app/model_download.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_actions.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {
namespace {

QString row_action_rules() {
  const QString chip_box = QStringLiteral("padding: %1px %2px; border-radius: 11px; font-size: %3px; font-weight: 700;")
                               .arg(kRemPx / 2)
                               .arg(kRemPx)
                               .arg(kTextSm);
  return QStringLiteral(
             "*[ui=\"models-chip\"] { %1 background: %2; color: %3; }\n"
             "*[ui=\"models-outline\"] { %1 background: %4; color: %5; border: 1px solid %6; }\n"
             "*[ui=\"models-cancel\"] { %1 background: %4; color: %3; border: 1px solid %6; }\n"
             "*[ui=\"models-inuse\"] { %1 background: %7; color: %8; border: none; }\n"
             "*[ui=\"models-inuse-dot\"] { font-size: %9px; color: %10; background: transparent; }\n"
             "*[ui=\"models-inuse-text\"], *[ui=\"models-inuse-mark\"] { color: %8; font-weight: 700; "
             "background: transparent; }\n"
             "*[ui=\"models-inuse-mark\"] { font-size: %9px; }\n")
      .arg(chip_box, css(role::panel_bg), css(role::ink_muted), css(role::card_bg), css(role::ink), css(role::line),
           css(role::accent_wash), css(role::accent))
      .arg(kRemPx * 3 / 4)
      .arg(css(ColorPair{{0x1A8A56}, {0x34C07F}}.pick()));
}
const RegisterStyleFragment kRowActionStyle{StyleRank::Page, "models-row-action", row_action_rules};

QPushButton* plain_button(const QString& element_id, const char* ui, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(element_id);
  button->setCursor(Qt::PointingHandCursor);
  button->setAttribute(Qt::WA_StyledBackground);
  set_style_property(button, "ui", QString::fromLatin1(ui));
  return button;
}

void on_click(QWidget* widget, std::function<void()> click) {
  auto* button = qobject_cast<QPushButton*>(widget);
  if (button) QObject::connect(button, &QPushButton::clicked, button, std::move(click));
}

std::string cap_name_key(CapabilityTab tab) {
  return "cap.name." + std::string(capability_tab_name(tab));
}

QString id_of(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  std::string id(prefix);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) id += '-';
    id += part;
    first = false;
  }
  return to_qstring(id);
}

QWidget* muted_chip(const QString& text, QWidget* parent) {
  auto* chip = new QLabel(text, parent);
  chip->setAttribute(Qt::WA_StyledBackground);
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set_style_property(chip, "ui", QStringLiteral("models-chip"));
  return chip;
}

QWidget* muted_chip_with_tip(const QString& text, const QString& element_id, std::string_view tip_key,
                             QWidget* parent) {
  QWidget* chip = muted_chip(text, parent);
  chip->setObjectName(element_id);
  chip->setToolTip(tr_key(tip_key));
  return chip;
}

QWidget* download_cancel_button(UpdateFrame& frame, const QString& element_id, QWidget* parent) {
  QPushButton* button = plain_button(element_id, "models-cancel", parent);
  set_button_text(button, tr_key("models.cancel"));
  set_hover_look(button, HoverLook::WarningTint);
  QObject::connect(button, &QPushButton::clicked, button,
                   [&frame] { frame.update([](Frame& f) { cancel_model_download(f); }); });
  return button;
}

QWidget* primary_row_button(const QString& element_id, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(element_id);
  return gradient_primary_button(button);
}

}  // namespace

std::string_view capability_tab_name(CapabilityTab tab) {
  return capability_names(static_cast<CapabilityKind>(tab)).tab_key;
}

RowAction decide_row_action(std::string_view tag, CapabilityTab tab, const Desktop& desktop,
                            const ModelEntryView& entry) {
  const std::string_view id = entry.id;
  const std::string_view tab_name = capability_tab_name(tab);
  const LibraryState& library = desktop.library;
  if (!library.installed_model_ids.contains(entry.id)) {
    if (!entry.ready) return {RowActionKind::Soon, {}};
    if (entry.fit_level == FitLevel::CantRun) return {RowActionKind::CantRun, id_of("cantrun-", {tag, id})};
    if (!library.downloading_model_id) return {RowActionKind::Install, id_of("dl-", {tag, tab_name, id})};
    if (*library.downloading_model_id == entry.id) return {RowActionKind::Progress, id_of("dlcancel-", {tag, id})};
    return {RowActionKind::Wait, id_of("dlwait-", {tag, id})};
  }
  if (entry.companion) return {RowActionKind::Companion, {}};
  const bool in_use = model_for_capability(desktop, static_cast<CapabilityKind>(tab)) == entry.id;
  const auto& switching = desktop.engine.pending_switch_model;
  if (switching && *switching == entry.id) return {RowActionKind::Switching, {}};
  if (switching && !in_use) return {RowActionKind::StartChip, {}};
  if (in_use) return {RowActionKind::InUse, id_of("inuse-", {tag, tab_name, id})};
  return {RowActionKind::Start, id_of("start-", {tag, tab_name, id}), tag == "mine"};
}

QWidget* secondary_row_button(const QString& element_id, QWidget* parent) {
  QPushButton* button = plain_button(element_id, "models-outline", parent);
  set_hover_look(button, HoverLook::AccentTint);
  return button;
}

QWidget* in_use_pill(const QString& element_id, CapabilityTab tab, std::function<void()> click, QWidget* parent) {
  QPushButton* pill = plain_button(element_id, "models-inuse", parent);
  set_hover_look(pill, HoverLook::BgAccent);
  pill->setToolTip(tr_key("models.in_use_goto", {{"d", std::string(translate_ui_key(cap_name_key(tab)))}}));
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(kRemPx, kRemPx / 2, kRemPx, kRemPx / 2);
  row->setSpacing(6);
  const auto part = [pill, row](const QString& text, const char* ui) {
    auto* label = new QLabel(text, pill);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    set_style_property(label, "ui", QString::fromLatin1(ui));
    row->addWidget(label);
  };
  part(QStringLiteral("●"), "models-inuse-dot");
  part(tr_key("models.in_use"), "models-inuse-text");
  part(QStringLiteral("›"), "models-inuse-mark");
  pill->setMinimumSize(row->sizeHint());
  on_click(pill, std::move(click));
  return pill;
}

RowActionArea::RowActionArea(UpdateFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(kRemPx / 2);
  row_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void RowActionArea::render(std::string_view tag, CapabilityTab tab, const Desktop& desktop,
                           const ModelEntryView& entry) {
  const RowAction action = decide_row_action(tag, tab, desktop, entry);
  const QString language = UI_LANG_ENGLISH.load() ? QStringLiteral("en") : QStringLiteral("zh");
  if (!built_ || action != shown_ || language != language_) {
    rebuild(action, tab, entry.id);
    shown_ = action;
    language_ = language;
    built_ = true;
  }
  if (progress_chip_) {
    auto* chip = static_cast<QLabel*>(progress_chip_);
    const QString text = to_qstring(download_status_text(desktop));
    set_label_text(chip, text);
  }
}

void RowActionArea::rebuild(const RowAction& action, CapabilityTab tab, const std::string& model_id) {
  while (QLayoutItem* item = row_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  progress_chip_ = nullptr;
  UpdateFrame& frame = frame_;
  QWidget* shown = nullptr;
  switch (action.kind) {
    case RowActionKind::Soon:
      shown = muted_chip(tr_key("models.action_soon"), this);
      break;
    case RowActionKind::CantRun:
      shown = muted_chip_with_tip(tr_key("models.cant_run_action"), action.element_id, "models.tip_cant_run", this);
      break;
    case RowActionKind::Install: {
      shown = primary_row_button(action.element_id, this);
      set_button_text(static_cast<QPushButton*>(shown), tr_key("models.action_install"));
      on_click(shown, [&frame, model_id] { frame.update([&](Frame& f) { install_model(f, model_id); }); });
      break;
    }
    case RowActionKind::Progress:
      progress_chip_ = muted_chip({}, this);
      row_->addWidget(progress_chip_);
      shown = download_cancel_button(frame, action.element_id, this);
      break;
    case RowActionKind::Wait:
      shown = muted_chip_with_tip(tr_key("models.dl_wait"), action.element_id, "models.tip_dl_wait", this);
      break;
    case RowActionKind::Companion:
      shown = muted_chip(tr_key("models.companion_ready"), this);
      break;
    case RowActionKind::Switching:
      shown = muted_chip(tr_key("models.switching"), this);
      break;
    case RowActionKind::StartChip:
      shown = muted_chip(tr_key("models.action_start"), this);
      break;
    case RowActionKind::InUse:
      shown = in_use_pill(action.element_id, tab, [&frame, tab] {
        // Through the page refresh, so a conversation tab lists its history.
        frame.update([tab](Frame& f) { navigate_to_page(f, DesktopPage::capability(tab)); });
      }, this);
      break;
    case RowActionKind::Start:
      shown = action.outlined ? secondary_row_button(action.element_id, this) : primary_row_button(action.element_id, this);
      set_button_text(static_cast<QPushButton*>(shown), tr_key("models.action_start"));
      on_click(shown, [&frame, tab, model_id] {
        frame.update([&](Frame& f) { use_model(f, tab, model_id); });
      });
      break;
  }
  row_->addWidget(shown);
}

}  // namespace ardvex::desktop
