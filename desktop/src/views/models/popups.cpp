#include "views/models/popups.hpp"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop.hpp"
#include "app/model_list_helpers.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_actions.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "common/platform_helpers.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "views/models/row_action.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {
namespace {


QString popup_rules() {
  return QStringLiteral(
             "*[ui=\"models-more\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 11px; "
             "font-size: %4px; font-weight: 700; padding: %5px %6px; }\n"
             "*[ui=\"models-menu\"] { background: %1; border: 1px solid %3; border-radius: 12px; }\n"
             "*[ui=\"models-menu-item\"] { background: transparent; border: none; border-radius: 8px; "
             "text-align: left; padding: %5px %6px; font-size: %4px; color: %7; }\n"
             "*[ui=\"models-menu-item\"][look=\"danger\"] { color: %8; }\n"
             "*[ui=\"models-menu-item\"][look=\"muted\"] { color: %2; }\n"
             "*[ui=\"models-menu-item\"][look=\"current\"] { color: %9; font-weight: 600; }\n"
             "*[ui=\"models-menu-item\"][look=\"confirm\"] { color: %8; font-weight: 700; padding-right: 0; }\n")
      .arg(css(role::card_bg), css(role::ink_muted), css(role::line))
      .arg(kTextSm)
      .arg(kRemPx / 2)
      .arg(kRemPx * 3 / 4)
      .arg(css(role::ink), css(role::warning), css(role::accent));
}
const RegisterStyleFragment kPopupStyle{StyleRank::Page, "models-popups", popup_rules};

const char* look_name(MenuItem::Look look) {
  switch (look) {
    case MenuItem::Look::Danger: return "danger";
    case MenuItem::Look::Muted: return "muted";
    case MenuItem::Look::Current: return "current";
    case MenuItem::Look::Ink: break;
  }
  return "ink";
}

QString id_of(std::string_view prefix, std::string_view tab, std::string_view id) {
  return to_qstring(std::string(prefix) + std::string(tab) + "-" + std::string(id));
}

void open_folder_action(Frame& f, const std::string& folder) {
  f.state().library.open_menu_key.reset();
  f.rerender();
  open_in_file_manager(folder);
}

std::string parent_folder_text(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : path;
}

// The speed test, parameters, folder and removal items every menu shares;
// `prefix` is the menu's item prefix ("mdl-", "imp-").
struct SharedItems {
  std::string prefix;
  std::string tab;
  std::string model_id;
};

MenuItem speed_test_item(const SharedItems& s) {
  return {id_of(s.prefix + s.tab, "-bench", s.model_id), tr_key("bench.menu"), MenuItem::Look::Ink,
          [id = s.model_id](Frame& f) { open_speed_test_from_menu(f, id); }};
}

MenuItem remove_slot(const Desktop& desktop, const SharedItems& s, bool show_removing,
                     std::function<void(Frame&)> confirm) {
  const LibraryState& library = desktop.library;
  if (show_removing && library.removing_model_id == s.model_id)
    return {{}, tr_key("models.removing"), MenuItem::Look::Muted, nullptr};
  if (library.remove_confirm_model_id == s.model_id)
    return {id_of(s.prefix + "rm-yes-", s.tab, s.model_id), tr_key("models.confirm_remove"), MenuItem::Look::Danger,
            std::move(confirm), id_of(s.prefix + "rm-no-", s.tab, s.model_id), tr_key("models.cancel"),
            [](Frame& f) { cancel_remove_model(f); }};
  return {id_of(s.prefix + "rm-", s.tab, s.model_id), tr_key("models.action_remove"), MenuItem::Look::Danger,
          [id = s.model_id](Frame& f) { ask_remove_model(f, id); }};
}

// Set default: muted and inert while a capability switch runs; `model` is
// what the capability switches to (an id, or the file of a model the user
// brought).
MenuItem set_default_item(const Desktop& desktop, const SharedItems& s, CapabilityTab tab, const std::string& model) {
  if (desktop.engine.pending_switch_model) return {{}, tr_key("models.set_default"), MenuItem::Look::Muted, nullptr};
  return {id_of(s.prefix + "setdefault-", s.tab, s.model_id), tr_key("models.set_default"), MenuItem::Look::Ink,
          [tab, model](Frame& f) { set_default_model(f, tab, model); }};
}

// The first items of a model file the user brought (tuned or imported):
// set default where the capability takes one and the file does not serve
// it yet, speed test by id, parameters of the file.
void add_file_model_items(std::vector<MenuItem>& items, const Desktop& desktop, const SharedItems& s,
                          CapabilityTab tab, const std::string& path, const std::string& name,
                          const std::string& category) {
  const auto kind = static_cast<CapabilityKind>(tab);
  if ((kind == CapabilityKind::Translate || kind == CapabilityKind::Chat) && model_for_capability(desktop, kind) != path)
    items.push_back(set_default_item(desktop, s, tab, path));
  items.push_back(speed_test_item(s));
  items.push_back({id_of(s.prefix + "params-", s.tab, s.model_id), tr_key("models.params_settings"),
                   MenuItem::Look::Ink,
                   [path, name, category](Frame& f) { open_params_from_menu(f, path, name, category); }});
}

MenuItem open_folder_item(const SharedItems& s, std::string folder) {
  return {id_of(s.prefix + "open-", s.tab, s.model_id), tr_key("models.open_folder"), MenuItem::Look::Ink,
          [folder = std::move(folder)](Frame& f) { open_folder_action(f, folder); }};
}

// An imported model's capability text: its category, chat when empty.
std::string imported_capability(const OwnModelView& entry) {
  return entry.category.empty() ? std::string("chat") : entry.category;
}

// Menus open upwards when the capability lists models with a memory tier
// (the list is long enough to reach the window's bottom).
bool opens_upward(const Desktop& desktop, CapabilityTab tab) {
  const auto kind = static_cast<CapabilityKind>(tab);
  return std::ranges::any_of(desktop.library.models, [kind](const ModelEntryView& m) {
    return capability_matches_name(kind, m.category) && m.memory_tier != kMemoryTierUnknown;
  });
}

// The trigger of a tuned ("my") or imported ("imp") model's menu: key and
// trigger id name the word, the tab and the id.
void render_file_model_menu(RowMenu* menu, std::string_view word, CapabilityTab tab, const Desktop& desktop,
                            const OwnModelView& entry, const std::function<std::vector<MenuItem>()>& items) {
  const std::string tail = std::string(word) + "-" + std::string(capability_tab_name(tab)) + "-" + entry.id;
  const std::string key = "more-" + tail;
  menu->render(key, to_qstring("more-btn-" + tail), desktop.library.open_menu_key == key, opens_upward(desktop, tab),
               items);
}

struct EditorOption {
  const char* capability;
  const char* label_key;
};
constexpr EditorOption kEditorOptions[] = {
    {"chat", "cap.name.chat"},      {"code_agent", "cap.name.code"}, {"translate", "cap.name.translate"},
    {"embed", "cap.name.search"},   {"asr", "cap.name.asr"},         {"ocr", "cap.name.ocr"},
};

}  // namespace

RowMenu::RowMenu(UpdateFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  trigger_ = new QPushButton(QStringLiteral("⋯"), this);
  trigger_->setCursor(Qt::PointingHandCursor);
  set_style_property(trigger_, "ui", QStringLiteral("models-more"));
  set_hover_look(trigger_, HoverLook::BorderAccent);
  row->addWidget(trigger_);
  trigger_->installEventFilter(this);
  connect(trigger_, &QPushButton::clicked, this, [this] {
    const std::string key = key_;
    frame_.update([&](Frame& f) { toggle_open_menu(f, key); });
  });
  hide();
}

RowMenu::~RowMenu() {
  if (!panel_) return;
  if (host_) host_->close(panel_);
  delete panel_.data();
}

void RowMenu::render(const std::string& menu_key, const QString& trigger_id, bool open, bool upward,
                     const std::function<std::vector<MenuItem>()>& items) {
  show();
  key_ = menu_key;
  if (trigger_->objectName() != trigger_id) trigger_->setObjectName(trigger_id);
  OverlayHost* host = overlay_host_of(this);
  if (!open || !host) {
    if (panel_ && host && host->is_open(panel_)) host->close(panel_);
    return;
  }
  if (!panel_) {
    panel_ = new QFrame;
    panel_->setAttribute(Qt::WA_StyledBackground);
    set_style_property(panel_, "ui", QStringLiteral("models-menu"));
    panel_->setFixedWidth(width_px_);
    items_ = new QVBoxLayout(panel_);
    items_->setContentsMargins(kRemPx / 2, kRemPx / 2, kRemPx / 2, kRemPx / 2);
    items_->setSpacing(1);
  }
  fill(items());
  if (!host->is_open(panel_)) {
    OverlayOptions options;
    options.dismiss_on_click_away = true;
    options.trigger = trigger_;
    UpdateFrame* frame = &frame_;
    options.on_dismiss = [frame, key = menu_key] {
      frame->update([&](Frame& f) {
        if (f.state().library.open_menu_key == key) dismiss_model_popups(f);
      });
    };
    host->open(panel_, OverlayPriority::Popup, options);
    host_ = host;
    // The panel's shadow paints under it, once it has its parent.
    if (!panel_->property("shadow").toBool()) {
      panel_->setProperty("shadow", true);
      (new BoxShadow(panel_, 12))->set_layers({Shadow{role::card_shadow, 0, 8, 28, 0}});
    }
  }
  upward_ = upward;
  place(upward);
}

bool RowMenu::eventFilter(QObject* watched, QEvent* event) {
  // The first layout moves the trigger after the panel was placed.
  const auto type = event->type();
  if (watched == trigger_ && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) && panel_ &&
      host_ && host_->is_open(panel_))
    place(upward_);
  return QWidget::eventFilter(watched, event);
}

void RowMenu::hideEvent(QHideEvent* event) {
  if (panel_ && host_ && host_->is_open(panel_)) host_->close(panel_);
  QWidget::hideEvent(event);
}

void RowMenu::fill(const std::vector<MenuItem>& items) {
  while (QLayoutItem* item = items_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater(), w->hide();
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (inner->widget()) inner->widget()->deleteLater(), inner->widget()->hide();
        delete inner;
      }
    }
    delete item;
  }
  const auto button = [this](const QString& id, const QString& text, const char* look,
                             std::function<void(Frame&)> action) {
    auto* b = new QPushButton(text, panel_);
    b->setObjectName(id);
    set_style_property(b, "ui", QStringLiteral("models-menu-item"));
    set_style_property(b, "look", QString::fromLatin1(look));
    if (action) {
      b->setCursor(Qt::PointingHandCursor);
      set_hover_look(b, HoverLook::BgPanel);
      UpdateFrame* frame = &frame_;
      connect(b, &QPushButton::clicked, b, [frame, action = std::move(action)] { frame->update(action); });
    } else {
      b->setEnabled(false);
    }
    // Shown now, so that the panel's size below counts it.
    b->show();
    return b;
  };
  for (const MenuItem& item : items) {
    if (item.second_action) {
      auto* row = new QHBoxLayout;
      row->setSpacing(kRemPx * 3 / 4);
      row->addWidget(button(item.id, item.text, "confirm", item.action));
      QPushButton* no = button(item.second_id, item.second_text, "muted", item.second_action);
      set_hover_look(no, HoverLook::TextInk);
      row->addWidget(no);
      row->addStretch(1);
      items_->addLayout(row);
      continue;
    }
    items_->addWidget(button(item.id, item.text, look_name(item.look), item.action));
  }
  items_->activate();
  panel_->adjustSize();
}

void RowMenu::set_anchor(bool left, int offset_px, int width_px) {
  anchor_left_ = left;
  offset_px_ = offset_px;
  width_px_ = width_px;
}

void RowMenu::place(bool upward) {
  QWidget* surface = panel_->parentWidget();
  if (!surface) return;
  const QPoint top_left = mapTo(surface, QPoint(0, 0));
  const int x = anchor_left_ ? top_left.x() : top_left.x() + width() - width_px_;
  const int height = panel_->sizeHint().height();
  // Measured from the trigger: the row may give this wrapper more height.
  const int trigger_top = trigger_->mapTo(surface, QPoint(0, 0)).y();
  const int below = trigger_top + offset_px_;
  const int above = trigger_top + trigger_->height() - offset_px_ - height;
  // A menu that would run past the window's bottom opens upwards, and
  // either way it stays inside the content area, never over the sidebar.
  QRect bounds = surface->rect();
  if (const QWidget* content = surface->window()->findChild<QWidget*>(QStringLiteral("content"))) {
    const QRect area(content->mapTo(surface, QPoint(0, 0)), content->size());
    if (area.intersects(bounds)) bounds = bounds.intersected(area);
  }
  const bool up = upward || (below + height > bounds.bottom() + 1 && above >= bounds.top());
  const int top = std::clamp(up ? above : below, bounds.top(), std::max(bounds.top(), bounds.bottom() + 1 - height));
  const int left =
      std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() + 1 - width_px_));
  panel_->setGeometry(left, top, width_px_, height);
  panel_->raise();
}

std::string catalog_model_folder(const Desktop& desktop, const ModelEntryView& entry) {
  if (entry.storage_dir && !entry.storage_dir->empty()) return *entry.storage_dir;
  std::string root = desktop.settings.models_dir_display;
  while (root.ends_with('/')) root.pop_back();
  std::string folder_name = entry.id;
  std::ranges::replace(folder_name, ':', '-');
  return root + "/" + folder_name;
}

void render_model_row_menu(RowMenu* menu, std::string_view prefix, CapabilityTab tab, const Desktop& desktop,
                           const ModelEntryView& entry) {
  if (!desktop.library.installed_model_ids.contains(entry.id)) {
    menu->hide();
    return;
  }
  const std::string tab_name(capability_tab_name(tab));
  const std::string key = "more-" + std::string(prefix) + "-" + tab_name + "-" + entry.id;
  const QString trigger_id = to_qstring("more-btn-" + std::string(prefix) + "-" + tab_name + "-" + entry.id);
  const bool open = desktop.library.open_menu_key == key;
  menu->render(key, trigger_id, open, prefix == "sub", [&] {
    const SharedItems s{"mdl-", tab_name, entry.id};
    std::vector<MenuItem> items;
    const auto kind = static_cast<CapabilityKind>(tab);
    if (!entry.companion && model_for_capability(desktop, kind) != entry.id)
      items.push_back(set_default_item(desktop, s, tab, entry.id));
    if (!entry.companion) items.push_back(speed_test_item(s));
    const std::string title = derive_model_display_name(desktop.library.models, entry);
    items.push_back({id_of("mdl-params-", tab_name, entry.id), tr_key("models.params_settings"), MenuItem::Look::Ink,
                     [id = entry.id, title, category = entry.category](Frame& f) {
                       open_params_from_menu(f, id, title, category);
                     }});
    items.push_back(open_folder_item(s, catalog_model_folder(desktop, entry)));
    items.push_back(remove_slot(desktop, s, true, [id = entry.id](Frame& f) { confirm_remove_model(f, id); }));
    return items;
  });
}

void render_imported_model_menu(RowMenu* menu, CapabilityTab tab, const Desktop& desktop, const OwnModelView& entry) {
  const std::string tab_name(capability_tab_name(tab));
  render_file_model_menu(menu, "imp", tab, desktop, entry, [&] {
    std::vector<MenuItem> items;
    if (desktop.library.capability_edit_model_id == entry.id) {
      items.push_back({to_qstring("cap-back-" + entry.id), tr_key("models.cap_edit.back"), MenuItem::Look::Muted,
                       [id = entry.id](Frame& f) { toggle_capability_editor(f, id); }});
      const std::string current = imported_capability(entry);
      for (const EditorOption& option : kEditorOptions) {
        const bool is_current = current == option.capability;
        QString label = tr_key(option.label_key);
        if (is_current) label += QStringLiteral("  ✓");
        items.push_back({to_qstring("cap-" + std::string(option.capability) + "-" + entry.id), label,
                         is_current ? MenuItem::Look::Current : MenuItem::Look::Ink,
                         [kind = static_cast<CapabilityKind>(tab), id = entry.id,
                          name = std::string(option.capability)](Frame& f) {
                           choose_imported_capability(f, kind, id, name);
                         }});
      }
      return items;
    }
    const SharedItems s{"imp-", tab_name, entry.id};
    add_file_model_items(items, desktop, s, tab, entry.path, entry.name, imported_capability(entry));
    items.push_back({id_of("imp-capedit-", tab_name, entry.id), tr_key("models.cap_edit.entry"), MenuItem::Look::Ink,
                     [id = entry.id](Frame& f) { toggle_capability_editor(f, id); }});
    items.push_back(open_folder_item(s, parent_folder_text(entry.path)));
    items.push_back(remove_slot(desktop, s, false, [id = entry.id](Frame& f) { confirm_remove_imported_model(f, id); }));
    return items;
  });
}

void render_custom_model_row_menu(RowMenu* menu, CapabilityTab tab, const Desktop& desktop, const OwnModelView& entry) {
  render_file_model_menu(menu, "my", tab, desktop, entry, [&] {
    std::vector<MenuItem> items;
    const SharedItems s{"my-", std::string(capability_tab_name(tab)), entry.id};
    add_file_model_items(items, desktop, s, tab, entry.path, entry.name, entry.category);
    items.push_back(open_folder_item(s, parent_folder_text(entry.path)));
    items.push_back(remove_slot(desktop, s, false, [id = entry.id](Frame& f) { confirm_delete_tuned_model(f, id); }));
    return items;
  });
}

void render_orphan_model_menu(RowMenu* menu, const Desktop& desktop, const ModelEntryView& entry) {
  const std::string key = "more-orphan-" + entry.id;
  const bool open = desktop.library.open_menu_key == key;
  menu->render(key, to_qstring("more-btn-orphan-" + entry.id), open, false, [&] {
    std::vector<MenuItem> items;
    items.push_back({to_qstring("orphan-open-" + entry.id), tr_key("models.open_folder"), MenuItem::Look::Ink,
                     [folder = catalog_model_folder(desktop, entry)](Frame& f) { open_folder_action(f, folder); }});
    const LibraryState& library = desktop.library;
    if (library.removing_model_id == entry.id) {
      items.push_back({{}, tr_key("models.removing"), MenuItem::Look::Muted, nullptr});
    } else if (library.remove_confirm_model_id == entry.id) {
      items.push_back({to_qstring("orphan-rm-yes-" + entry.id), tr_key("models.confirm_remove"),
                       MenuItem::Look::Danger, [id = entry.id](Frame& f) { confirm_remove_model(f, id); },
                       to_qstring("orphan-rm-no-" + entry.id), tr_key("models.cancel"),
                       [](Frame& f) { cancel_remove_model(f); }});
    } else {
      items.push_back({to_qstring("orphan-rm-" + entry.id), tr_key("models.action_remove"), MenuItem::Look::Danger,
                       [id = entry.id](Frame& f) { ask_remove_model(f, id); }});
    }
    return items;
  });
}

}  // namespace ardvex::desktop
