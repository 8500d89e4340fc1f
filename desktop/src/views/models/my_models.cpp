#include "views/models/my_models.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/desktop.hpp"
#include "app/model_list_helpers.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_actions.hpp"
#include "app/models_page_readers.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/tab_chip.hpp"
#include "views/models/card_pieces.hpp"
#include "views/models/model_groups.hpp"
#include "views/models/paging.hpp"
#include "views/models/popups.hpp"
#include "views/models/row_action.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {
namespace {

QString my_models_rules() {
  return QStringLiteral(
             "*[ui=\"mine-row\"] { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
             "*[ui=\"mine-cap\"] { background: transparent; border: none; color: %3; font-size: %4px; "
             "font-weight: 600; text-align: left; padding: 0; }\n"
             "*[ui=\"mine-title\"] { font-size: %5px; font-weight: 600; color: %6; }\n"
             "*[ui=\"mine-muted\"] { font-size: %4px; color: %7; }\n"
             "*[ui=\"mine-empty-title\"] { font-size: 18px; font-weight: 600; color: %6; }\n"
             "*[ui=\"mine-empty-hint\"] { font-size: %5px; color: %7; }\n"
             "*[ui=\"mine-list-error\"] { font-size: %5px; color: %9; }\n"
             "*[ui=\"mine-switching\"] { background: %8; color: %7; border-radius: 10px; padding: 8px 16px; "
             "font-size: %5px; }\n")
      .arg(css(role::card_bg), css(role::line), css(role::accent))
      .arg(kTextXs)
      .arg(kTextSm)
      .arg(css(role::ink), css(role::ink_muted), css(role::panel_bg), css(role::warning));
}
const RegisterStyleFragment kMyModelsStyle{StyleRank::Page, "models-my-models", my_models_rules};

struct TabInfo {
  const char* word;
  const char* label_key;
  const char* icon;
};
constexpr TabInfo kTabs[] = {{"inuse", "models.mine.in_use", "circle-play"},
                             {"downloaded", "models.mine.downloaded", "download"},
                             {"exclusive", "models.mine.exclusive", "sparkles"}};

QLabel* styled(const char* ui, QWidget* parent) {
  auto* label = new QLabel(parent);
  set_style_property(label, "ui", QString::fromLatin1(ui));
  return label;
}

std::string catalog_label(const Desktop& desktop, const MyModelsItem& item) {
  return derive_model_display_name(desktop.library.models, *item.entry);
}

std::string item_label(const Desktop& desktop, const MyModelsItem& item) {
  return item.own ? item.own->name : catalog_label(desktop, item);
}

std::string memory_text(double mb) {
  if (mb >= 1000) return fmt::format("{:.1f}GB", mb / 1000);
  return fmt::format("{}MB", static_cast<long long>(std::llround(mb)));
}

std::string id_text(const ModelEntryView& entry) {
  return !entry.family.empty() && !entry.variant.empty() ? entry.family + ":" + entry.variant : entry.id;
}

// One installed model: capability tag, title with copy id and detail,
// meta column, action and menu. Its parts are rebuilt when the item's
// kind changes (the row key holds the kind, so that never happens in
// place).
class InstalledRow : public QFrame {
 public:
  explicit InstalledRow(UpdateFrame& frame) : frame_(frame) {
    setAttribute(Qt::WA_StyledBackground);
    set_style_property(this, "ui", QStringLiteral("mine-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRemPx, kRemPx * 3 / 4, kRemPx, kRemPx * 3 / 4);
    row->setSpacing(kRemPx * 3 / 4);
    lead_ = new QPushButton(this);
    set_style_property(lead_, "ui", QStringLiteral("mine-cap"));
    lead_->setMinimumWidth(40);
    connect(lead_, &QPushButton::clicked, this, [this] {
      if (capability_ == CapabilityKind::None) return;
      const auto tab = static_cast<CapabilityTab>(capability_);
      frame_.update([tab](Frame& f) { refresh_page_data(f, DesktopPage::capability(tab)); });
    });
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(8);
    title_ = new EllipsisLabel(EllipsisBox::Flex, this);
    set_style_property(title_, "ui", QStringLiteral("mine-title"));
    copy_ = new CopyIdButton(frame, this);
    title_row->addWidget(title_);
    title_row->addWidget(copy_);
    title_row->addStretch(1);
    detail_ = ellipsis_text_full_width({}, this);
    set_style_property(detail_, "ui", QStringLiteral("mine-muted"));
    text->addLayout(title_row);
    text->addWidget(detail_);
    meta_ = styled("mine-muted", this);
    meta_->setMinimumWidth(130);
    actions_ = new QHBoxLayout;
    actions_->setSpacing(kRemPx / 2);
    row->addWidget(lead_);
    row->addLayout(text, 1);
    row->addWidget(meta_);
    row->addLayout(actions_);
  }

  void render(const MyModelsItem& item, const Desktop& desktop, bool in_use_tab) {
    capability_ = item.capability;
    ensure_action(item.kind);
    const auto tab = static_cast<CapabilityTab>(item.capability);
    const QString cap_name =
        item.capability == CapabilityKind::None
            ? QString()
            : tr_key("cap.name." + std::string(capability_tab_name(tab)));
    std::optional<std::string> meta;
    QStringList details;
    switch (item.kind) {
      case MyModelsItemKind::Catalog: {
        const ModelEntryView& entry = *item.entry;
        const std::string label = catalog_label(desktop, item);
        const std::string shown_id = id_text(entry);
        set_lead(cap_name, to_qstring("cap-mine-" + shown_id), true);
        title_->set_full_text(to_qstring(label));
        copy_->show();
        copy_->set("mine", shown_id, desktop.library.copied_model_key);
        const auto memory = in_use_tab ? typical_model_memory(desktop.engine, entry, label) : std::nullopt;
        if (memory)
          meta = translate_ui_key_with_args("models.mine.mem_typical", {{"size", memory_text(*memory)}});
        else
          meta = model_location_size_line(entry.storage_root, entry.size_bytes);
        action_area_->render("mine", tab, desktop, entry);
        render_model_row_menu(menu_, "mine", tab, desktop, entry);
        break;
      }
      case MyModelsItemKind::Imported: {
        const OwnModelView& own = *item.own;
        set_lead(cap_name, to_qstring("cap-myimp-" + own.id), true);
        title_->set_full_text(to_qstring(own.name));
        copy_->show();
        copy_->set("myimp", own.id, desktop.library.copied_model_key);
        if (!own.base.empty()) details << to_qstring(own.base);
        if (const std::string size = format_size_label(own.bytes); !size.empty()) meta = size;
        render_use_action("myimp", own.id, own.path, tab, desktop);
        render_imported_model_menu(menu_, tab, desktop, own);
        break;
      }
      case MyModelsItemKind::Tuned: {
        const OwnModelView& own = *item.own;
        set_lead(cap_name, to_qstring("cap-myft-" + own.id), true);
        title_->set_full_text(to_qstring(own.name));
        copy_->show();
        copy_->set("myft", own.id, desktop.library.copied_model_key);
        if (!own.base.empty()) {
          const auto& models = desktop.library.models;
          const auto base = std::ranges::find_if(models, [&](const ModelEntryView& m) { return m.id == own.base; });
          const std::string name = base != models.end() ? derive_model_display_name(models, *base) : own.base;
          details << tr_key("models.mine.ft_based_on", {{"base", name}});
        }
        meta = model_location_size_line(std::string("builtin"), own.bytes);
        render_use_action("myft", own.id, own.path, tab, desktop);
        render_custom_model_row_menu(menu_, tab, desktop, own);
        break;
      }
      case MyModelsItemKind::Unrecognised: {
        set_lead(tr_key("models.mine.unrecognized"), {}, false);
        title_->set_full_text(to_qstring(catalog_label(desktop, item)));
        copy_->hide();
        meta = model_location_size_line(item.entry->storage_root, item.entry->size_bytes);
        render_orphan_model_menu(menu_, desktop, *item.entry);
        break;
      }
    }
    detail_->set_full_text(details.join(QStringLiteral(" · ")));
    detail_->setVisible(!details.isEmpty());
    meta_->setText(meta ? to_qstring(*meta) : QString());
  }

 private:
  void set_lead(const QString& text, const QString& id, bool clickable) {
    set_button_text(lead_, text);
    if (lead_->objectName() != id) lead_->setObjectName(id);
    lead_->setEnabled(clickable);
    lead_->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    set_hover_look(lead_, clickable ? HoverLook::TextAccentDeep : HoverLook::None);
    set_style_property(lead_, "muted", clickable ? QStringLiteral("false") : QStringLiteral("true"));
    lead_->setToolTip(clickable ? tr_key("models.in_use_goto", {{"d", text.toStdString()}}) : QString());
  }

  void ensure_action(MyModelsItemKind kind) {
    if (built_kind_ == kind && menu_) return;
    while (QLayoutItem* item = actions_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    action_area_ = nullptr;
    use_holder_ = nullptr;
    if (kind == MyModelsItemKind::Catalog) {
      action_area_ = new RowActionArea(frame_, this);
      actions_->addWidget(action_area_);
    } else if (kind != MyModelsItemKind::Unrecognised) {
      use_holder_ = new QWidget(this);
      auto* holder = new QHBoxLayout(use_holder_);
      holder->setContentsMargins(0, 0, 0, 0);
      actions_->addWidget(use_holder_);
    }
    menu_ = new RowMenu(frame_, this);
    actions_->addWidget(menu_);
    built_kind_ = kind;
    use_shown_.clear();
  }

  // Use, the in-use pill or the switching note of a tuned or imported model.
  void render_use_action(const std::string& prefix, const std::string& id, const std::string& key, CapabilityTab tab,
                         const Desktop& desktop) {
    const bool in_use = model_for_capability(desktop, static_cast<CapabilityKind>(tab)) == key;
    const auto& switching = desktop.engine.pending_switch_model;
    std::string shown = in_use ? "inuse" : (switching && *switching == key ? "switching" : "use");
    shown += "|" + std::string(UI_LANG_ENGLISH.load() ? "en" : "zh");
    if (shown == use_shown_) return;
    use_shown_ = shown;
    auto* holder = static_cast<QHBoxLayout*>(use_holder_->layout());
    while (QLayoutItem* item = holder->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    UpdateFrame* frame = &frame_;
    const auto use = [frame, tab, key] { frame->update([&](Frame& f) { use_model(f, tab, key); }); };
    if (in_use) {
      holder->addWidget(in_use_pill(to_qstring(prefix + "-inuse-" + id), tab, use, use_holder_));
    } else if (shown.starts_with("switching")) {
      holder->addWidget(styled("mine-switching", use_holder_));
      static_cast<QLabel*>(holder->itemAt(0)->widget())->setText(tr_key("models.switching"));
    } else {
      auto* button = static_cast<QPushButton*>(secondary_row_button(to_qstring(prefix + "-use-" + id), use_holder_));
      set_button_text(button, tr_key("models.use"));
      QObject::connect(button, &QPushButton::clicked, button, use);
      holder->addWidget(button);
    }
  }

  UpdateFrame& frame_;
  CapabilityKind capability_ = CapabilityKind::None;
  QPushButton* lead_;
  EllipsisLabel* title_;
  CopyIdButton* copy_;
  EllipsisLabel* detail_;
  QLabel* meta_;
  QHBoxLayout* actions_;
  std::optional<MyModelsItemKind> built_kind_;
  RowActionArea* action_area_ = nullptr;
  QWidget* use_holder_ = nullptr;
  std::string use_shown_;
  RowMenu* menu_ = nullptr;
};

bool label_less(const std::string& a, const std::string& b) {
  return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

std::string MyModelsItem::row_key() const {
  const std::string id = own ? own->id : entry->id;
  return std::to_string(static_cast<int>(kind)) + ":" + std::to_string(static_cast<int>(capability)) + ":" + id;
}

std::array<std::vector<MyModelsItem>, 3> build_my_models_lists(const Desktop& desktop) {
  std::array<std::vector<MyModelsItem>, 3> lists;
  auto& [in_use, downloaded, custom] = lists;
  const LibraryState& library = desktop.library;
  const auto known_own_id = [&](const std::string& id) {
    const auto has = [&](const std::vector<OwnModelView>& list) {
      return std::ranges::any_of(list, [&](const OwnModelView& o) { return o.id == id; });
    };
    return has(library.custom_models) || has(library.imported_models);
  };
  for (const ModelEntryView& entry : library.models) {
    if (!library.installed_model_ids.contains(entry.id)) continue;
    const CapabilityKind c = capability_order_index(entry.category);
    if (c == CapabilityKind::None) {
      if (!known_own_id(entry.id)) downloaded.push_back({MyModelsItemKind::Unrecognised, c, &entry, nullptr});
      continue;
    }
    const MyModelsItem item{MyModelsItemKind::Catalog, c, &entry, nullptr};
    (model_for_capability(desktop, c) == entry.id ? in_use : downloaded).push_back(item);
  }
  const auto add_own = [&](const std::vector<OwnModelView>& list, MyModelsItemKind kind, bool empty_is_chat) {
    for (const OwnModelView& own : list) {
      if (!own.installed) continue;
      const std::string category = own.category.empty() && empty_is_chat ? std::string("chat") : own.category;
      const CapabilityKind c = capability_order_index(category);
      if (c == CapabilityKind::None) continue;
      const MyModelsItem item{kind, c, nullptr, &own};
      custom.push_back(item);
      if (model_for_capability(desktop, c) == own.path) in_use.push_back(item);
    }
  };
  add_own(library.custom_models, MyModelsItemKind::Tuned, false);
  add_own(library.imported_models, MyModelsItemKind::Imported, true);

  const auto by_capability_then_label = [&](const MyModelsItem& a, const MyModelsItem& b) {
    if (a.capability != b.capability) return a.capability < b.capability;
    return label_less(item_label(desktop, a), item_label(desktop, b));
  };
  std::ranges::stable_sort(in_use, by_capability_then_label);
  std::ranges::stable_sort(custom, by_capability_then_label);
  std::ranges::stable_sort(downloaded, [&](const MyModelsItem& a, const MyModelsItem& b) {
    const bool a_orphan = a.kind == MyModelsItemKind::Unrecognised;
    const bool b_orphan = b.kind == MyModelsItemKind::Unrecognised;
    if (a_orphan != b_orphan) return b_orphan;
    const auto& ta = a.entry->installed_at;
    const auto& tb = b.entry->installed_at;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    if (ta && *ta != *tb) return *ta > *tb;
    return label_less(item_label(desktop, a), item_label(desktop, b));
  });
  return lists;
}

std::optional<std::string> model_location_size_line(const std::optional<std::string>& location,
                                                    std::uint64_t size_bytes) {
  std::vector<std::string> parts;
  if (location)
    parts.emplace_back(translate_ui_key(*location == "builtin" ? "models.loc.builtin" : "models.loc.external"));
  if (size_bytes != 0) parts.push_back(format_size_label(size_bytes));
  if (parts.empty()) return std::nullopt;
  return parts.size() == 1 ? parts[0] : parts[0] + " · " + parts[1];
}

MyModelsView::MyModelsView(UpdateFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx);
  tabs_ = new QWidget(this);
  auto* strip = new QHBoxLayout(tabs_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(kRemPx / 2);
  for (std::size_t i = 0; i < std::size(kTabs); ++i) {
    tab_chips_[i] = new TabChip(QStringLiteral("mine-tab-") + QString::fromLatin1(kTabs[i].word), IconRef{kTabs[i].icon}, tabs_);
    strip->addWidget(tab_chips_[i]);
    const auto tab = static_cast<std::uint8_t>(i);
    connect(tab_chips_[i], &QPushButton::clicked, this, [this, tab] {
      frame_.update([tab](Frame& f) { choose_my_models_tab(f, tab); });
    });
  }
  strip->addStretch(1);
  list_error_ = styled("mine-list-error", this);
  list_error_->setObjectName(QStringLiteral("mine-list-error"));
  list_error_->setWordWrap(true);
  reading_ = styled("mine-empty-hint", this);
  reading_->setObjectName(QStringLiteral("mine-reading"));
  reading_->setAlignment(Qt::AlignHCenter);
  reading_->setContentsMargins(0, 3 * kRemPx, 0, 3 * kRemPx);
  empty_tab_ = styled("mine-empty-hint", this);
  empty_tab_->setObjectName(QStringLiteral("mine-empty-tab"));
  rows_ = new KeyedRows([&frame](const QString&) { return new InstalledRow(frame); }, this);
  rows_->set_spacing(kRemPx / 2);
  total_ = styled("mine-muted", this);
  pager_ = new Pager(frame, ModelsList::Mine, this);

  empty_ = new QWidget(this);
  auto* empty_column = new QVBoxLayout(empty_);
  empty_column->setContentsMargins(0, 3 * kRemPx, 0, 3 * kRemPx);
  empty_column->setSpacing(kRemPx * 3 / 4);
  empty_title_ = styled("mine-empty-title", empty_);
  empty_hint_ = styled("mine-empty-hint", empty_);
  empty_cta_ = new QPushButton(empty_);
  empty_cta_->setObjectName(QStringLiteral("mine-empty-cta"));
  gradient_primary_button(empty_cta_);
  connect(empty_cta_, &QPushButton::clicked, this, [this] { frame_.update([](Frame& f) { show_discover_view(f); }); });
  for (QWidget* w : {static_cast<QWidget*>(empty_title_), static_cast<QWidget*>(empty_hint_), static_cast<QWidget*>(empty_cta_)})
    empty_column->addWidget(w, 0, Qt::AlignHCenter);

  column->addWidget(list_error_);
  column->addWidget(reading_);
  column->addWidget(tabs_);
  column->addWidget(empty_tab_);
  column->addWidget(rows_);
  column->addWidget(total_);
  column->addWidget(pager_);
  column->addWidget(empty_);
}

void MyModelsView::render(const Desktop& desktop) {
  const auto lists = build_my_models_lists(desktop);
  const bool nothing = std::ranges::all_of(lists, [](const auto& l) { return l.empty(); });
  // A failed list read is not an empty library: its words show instead of
  // the invitation to download a first model.
  const std::optional<std::string>& failed = desktop.library.models_error;
  list_error_->setVisible(failed.has_value());
  if (failed) set_label_text(list_error_, tr_key("models.mine.query_err", {{"e", *failed}}));
  // Nothing read yet is not an empty library either: it says so until the
  // first read answers.
  const bool reading = nothing && !failed && desktop.library.models_first_read_pending;
  reading_->setVisible(reading);
  if (reading) set_label_text(reading_, tr_key("models.mine.reading"));
  empty_->setVisible(nothing && !failed && !reading);
  for (QWidget* w : {tabs_, static_cast<QWidget*>(rows_)}) w->setVisible(!nothing);
  if (nothing) {
    empty_tab_->hide();
    total_->hide();
    pager_->hide();
    rows_->set_keys({});
    empty_title_->setText(tr_key("models.mine.empty_title"));
    empty_hint_->setText(tr_key("models.mine.empty_hint"));
    set_button_text(empty_cta_, tr_key("models.mine.empty_cta"));
    return;
  }
  std::size_t shown = 0;
  if (const auto& chosen = desktop.library.my_models_filter; chosen && *chosen < 3) {
    shown = *chosen;
  } else {
    shown = static_cast<std::size_t>(std::ranges::find_if(lists, [](const auto& l) { return !l.empty(); }) - lists.begin());
  }
  for (std::size_t i = 0; i < 3; ++i)
    tab_chips_[i]->set(tr_key(kTabs[i].label_key) + QStringLiteral("  ") + QString::number(lists[i].size()), i == shown);

  const auto& list = lists[shown];
  empty_tab_->setVisible(list.empty());
  empty_tab_->setText(tr_key("models.mine.empty_tab"));
  const PageSlice slice = page_slice(list.size(), desktop.library.my_models_page);
  QStringList keys;
  for (std::uint64_t i = slice.begin; i < slice.end; ++i) keys << to_qstring(list[i].row_key());
  rows_->set_keys(keys);
  for (std::uint64_t i = slice.begin; i < slice.end; ++i)
    rows_->row_as<InstalledRow>(keys[static_cast<qsizetype>(i - slice.begin)])
        ->render(list[i], desktop, shown == static_cast<std::size_t>(MyModelsTab::InUse));

  std::uint64_t total = 0;
  if (shown == static_cast<std::size_t>(MyModelsTab::Downloaded))
    for (const MyModelsItem& item : list) total += item.entry->size_bytes;
  total_->setVisible(total > 0);
  if (total > 0) total_->setText(tr_key("models.mine.total_disk", {{"size", format_size_label(total)}}));
  pager_->setVisible(slice.pages >= 2 && !list.empty());
  if (slice.pages >= 2) pager_->set(slice.page, slice.pages);
}

}  // namespace ardvex::desktop
