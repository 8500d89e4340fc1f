#include "views/models/discover.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/desktop.hpp"
#include "app/models_page_actions.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "views/models/group_card.hpp"
#include "views/models/model_groups.hpp"
#include "views/models/paging.hpp"
#include "views/models/popups.hpp"
#include "views/state_inputs.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::string_view kInstalledKey = "discover-installed";
constexpr std::string_view kSortKey = "discover-sort";

QString discover_rules() {
  return QStringLiteral(
             "*[ui=\"discover-chip\"] { background: transparent; color: %1; border: 1px solid %2; "
             "border-radius: 999px; padding: 4px 12px; font-size: %3px; }\n"
             "*[ui=\"discover-chip\"][selected=\"true\"] { background: %4; color: %5; font-weight: 600; "
             "border-color: transparent; }\n"
             "*[ui=\"discover-trigger\"] { background: %6; color: %1; border: 1px solid %2; border-radius: 10px; "
             "padding: 5px 12px; font-size: %3px; }\n"
             "*[ui=\"discover-trigger\"][active=\"true\"] { color: %5; font-weight: 600; }\n"
             "*[ui=\"discover-toggle\"] { background: transparent; border: none; color: %1; font-size: %3px; }\n"
             "*[ui=\"discover-toggle\"][active=\"true\"] { color: %5; }\n"
             "*[ui=\"discover-error\"] { color: %7; font-size: %3px; }\n"
             "*[ui=\"discover-empty\"] { color: %1; font-size: %3px; padding: %8px 0; }\n")
      .arg(css(role::ink_muted), css(role::line))
      .arg(kTextSm)
      .arg(css(role::accent_wash), css(role::accent), css(role::card_bg), css(role::warning))
      .arg(2 * kRemPx);
}
const RegisterStyleFragment kDiscoverStyle{StyleRank::Page, "models-discover", discover_rules};

struct Option {
  std::optional<std::string> value;
  const char* label_key;
};
const Option kMaturityOptions[] = {
    {std::nullopt, "discover.facet.all"}, {"stable", "discover.maturity.stable"}, {"frontier", "discover.maturity.frontier"}};
const Option kInstalledOptions[] = {
    {std::nullopt, "discover.facet.all"}, {"no", "discover.installed.no"}, {"yes", "discover.installed.yes"}};
const Option kSortOptions[] = {{"size", "discover.sort.size"},
                               {"fit", "discover.sort.fit"},
                               {"added", "discover.sort.added"},
                               {"popularity", "discover.sort.popularity"}};

QString task_label(const std::string& task) {
  switch (capability_order_index(task)) {
    case CapabilityKind::Translate: return tr_key("cap.name.translate");
    case CapabilityKind::Asr: return tr_key("cap.name.asr");
    case CapabilityKind::Ocr: return tr_key("cap.name.ocr");
    case CapabilityKind::Chat: return tr_key("cap.name.chat");
    case CapabilityKind::Embed: return tr_key("cap.name.search");
    case CapabilityKind::CodeAgent: return tr_key("cap.name.code");
    case CapabilityKind::None: break;
  }
  return to_qstring(task);
}

QString sort_label(const std::string& sort) {
  for (const Option& option : kSortOptions)
    if (option.value == sort) return tr_key(option.label_key);
  return to_qstring(sort);
}

void style_trigger(QPushButton* trigger, const QString& text, bool active, bool open) {
  set_style_property(trigger, "ui", QStringLiteral("discover-trigger"));
  set_style_property(trigger, "active", active ? QStringLiteral("true") : QStringLiteral("false"));
  set_hover_look(trigger, HoverLook::BorderAccent);
  set_button_text(trigger, text + (open ? QStringLiteral("  ▴") : QStringLiteral("  ▾")));
}

QString option_id(const char* prefix, const std::optional<std::string>& value) {
  return QString::fromLatin1(prefix) + to_qstring(value.value_or("all"));
}

}  // namespace

std::vector<std::string> discover_task_names(const Desktop& desktop) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const ModelEntryView& row : desktop.library.models)
    for (const std::string& task : row.tasks)
      if (seen.insert(task).second) names.push_back(task);
  std::ranges::stable_sort(names, {}, [](const std::string& t) { return static_cast<int>(capability_order_index(t)); });
  return names;
}

DiscoverView::DiscoverView(UpdateFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx);

  auto* first_row = new QHBoxLayout;
  first_row->setSpacing(kRemPx * 3 / 4);
  chips_ = new QWidget(this);
  chip_flow_ = new FlowLayout(chips_, kRemPx / 2, kRemPx / 2);
  chip_flow_->setContentsMargins(0, 0, 0, 0);
  search_ = create_models_search_input(frame, this);
  search_->setFixedWidth(220);
  first_row->addWidget(chips_, 1, Qt::AlignTop);
  first_row->addWidget(search_, 0, Qt::AlignTop);

  auto* second_row = new QHBoxLayout;
  second_row->setSpacing(kRemPx * 3 / 4);
  maturity_ = new SegmentedControl(QStringLiteral("discover-maturity"), this);
  connect(maturity_, &SegmentedControl::chosen, this, [this](const QString& id) {
    std::optional<std::string> value;
    if (id != QStringLiteral("mat-seg-all")) value = id.mid(8).toStdString();
    frame_.update([&](Frame& f) { choose_maturity_filter(f, value); });
  });
  installed_ = new RowMenu(frame, this);
  installed_->set_anchor(true, 34, 170);
  runnable_ = new QPushButton(this);
  runnable_->setObjectName(QStringLiteral("discover-runnable"));
  runnable_->setCursor(Qt::PointingHandCursor);
  set_style_property(runnable_, "ui", QStringLiteral("discover-toggle"));
  connect(runnable_, &QPushButton::clicked, this, [this] { frame_.update([](Frame& f) { toggle_runnable_only(f); }); });
  sort_ = new RowMenu(frame, this);
  sort_->set_anchor(false, 34, 170);
  second_row->addWidget(maturity_);
  second_row->addWidget(installed_);
  second_row->addWidget(runnable_);
  second_row->addStretch(1);
  second_row->addWidget(sort_);

  auto* bar = new QVBoxLayout;
  bar->setSpacing(kRemPx * 3 / 4);
  bar->addLayout(first_row);
  bar->addLayout(second_row);
  column->addLayout(bar);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("discover-query-error"));
  error_->setWordWrap(true);
  set_style_property(error_, "ui", QStringLiteral("discover-error"));
  cards_ = new KeyedRows([&frame](const QString&) { return new GroupCard(frame); }, this);
  cards_->set_spacing(kRemPx / 2);
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("discover-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  set_style_property(empty_, "ui", QStringLiteral("discover-empty"));
  pager_ = new Pager(frame, ModelsList::Discover, this);
  column->addWidget(error_);
  column->addWidget(cards_);
  column->addWidget(empty_);
  column->addWidget(pager_);
}

void DiscoverView::render_filter_bar(const Desktop& desktop) {
  const LibraryState& library = desktop.library;
  std::vector<std::string> tasks = discover_task_names(desktop);
  tasks.insert(tasks.begin(), std::string());  // "All"
  const bool english = UI_LANG_ENGLISH.load();
  if (tasks != chip_tasks_ || english != chip_english_) {
    while (QLayoutItem* item = chip_flow_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const std::string& task : tasks) {
      auto* chip = new QPushButton(task.empty() ? tr_key("discover.facet.all") : task_label(task), chips_);
      chip->setObjectName(QStringLiteral("discover-chip-task-") + (task.empty() ? QStringLiteral("all") : to_qstring(task)));
      chip->setCursor(Qt::PointingHandCursor);
      set_style_property(chip, "ui", QStringLiteral("discover-chip"));
      const std::optional<std::string> value = task.empty() ? std::nullopt : std::optional<std::string>(task);
      connect(chip, &QPushButton::clicked, chip, [this, value] {
        frame_.update([&](Frame& f) { choose_task_filter(f, value); });
      });
      chip_flow_->addWidget(chip);
    }
    chip_tasks_ = tasks;
    chip_english_ = english;
  }
  for (int i = 0; i < chip_flow_->count(); ++i) {
    QWidget* chip = chip_flow_->itemAt(i)->widget();
    const std::string& task = chip_tasks_[static_cast<std::size_t>(i)];
    const bool selected = task.empty() ? !library.discover_task : library.discover_task == task;
    set_style_property(chip, "selected", selected ? QStringLiteral("true") : QStringLiteral("false"));
    set_hover_look(chip, selected ? HoverLook::None : HoverLook::TextInk);
  }
  show_state_text(search_, library.models_search_input);

  QList<Segment> segments;
  for (const Option& option : kMaturityOptions) segments.append({option_id("mat-seg-", option.value), tr_key(option.label_key)});
  maturity_->set(segments, option_id("mat-seg-", library.discover_maturity));

  const std::string installed_key(kInstalledKey);
  const bool installed_open = library.open_menu_key == installed_key;
  const char* installed_label = library.discover_installed == "yes"  ? "discover.installed.yes"
                                : library.discover_installed == "no" ? "discover.installed.no"
                                                                     : "discover.installed.any";
  style_trigger(installed_->trigger(), tr_key(installed_label), library.discover_installed.has_value(), installed_open);
  installed_->render(installed_key, QString::fromLatin1(kInstalledKey.data()), installed_open, false, [&] {
    std::vector<MenuItem> items;
    for (const Option& option : kInstalledOptions) {
      const bool selected = option.value == library.discover_installed;
      items.push_back({option_id("inst-opt-", option.value), tr_key(option.label_key),
                       selected ? MenuItem::Look::Current : MenuItem::Look::Ink,
                       [value = option.value](Frame& f) { choose_installed_filter(f, value); }});
    }
    return items;
  });

  set_button_text(runnable_, (library.discover_runnable_only ? QStringLiteral("☑ ") : QStringLiteral("☐ ")) +
                     tr_key("discover.runnable"));
  set_style_property(runnable_, "active", library.discover_runnable_only ? QStringLiteral("true") : QStringLiteral("false"));

  const std::string sort_key(kSortKey);
  const bool sort_open = library.open_menu_key == sort_key;
  const QString arrow = library.discover_sort_reversed ? QStringLiteral("↓") : QStringLiteral("↑");
  style_trigger(sort_->trigger(),
                tr_key("discover.sort.prefix", {{"s", sort_label(library.discover_sort).toStdString()}}) +
                    QStringLiteral(" ") + arrow,
                library.discover_sort != "size" || library.discover_sort_reversed, sort_open);
  sort_->render(sort_key, QString::fromLatin1(kSortKey.data()), sort_open, false, [&] {
    std::vector<MenuItem> items;
    for (const Option& option : kSortOptions) {
      const bool current = option.value == library.discover_sort;
      QString label = tr_key(option.label_key);
      if (current) label += QStringLiteral(" ") + arrow;
      items.push_back({option_id("sort-opt-", option.value), label, current ? MenuItem::Look::Current : MenuItem::Look::Ink,
                       [value = *option.value](Frame& f) { choose_discover_sort(f, value); }});
    }
    return items;
  });
}

void DiscoverView::render(const Desktop& desktop) {
  const LibraryState& library = desktop.library;
  render_filter_bar(desktop);
  const std::string query = normalise_search_text(library.models_search_input);
  std::vector<ModelGroup> groups = filter_groups(group_catalog_rows(library.discover_models), query);
  if (library.discover_sort_reversed && groups.size() > 1) std::ranges::reverse(groups);

  error_->setVisible(library.discover_error.has_value());
  if (library.discover_error) error_->setText(tr_key("discover.query_err", {{"e", *library.discover_error}}));

  const PageSlice slice = page_slice(groups.size(), library.discover_page);
  QStringList keys;
  for (std::uint64_t i = slice.begin; i < slice.end; ++i)
    keys << to_qstring(groups[i].family + "\x1f" + groups[i].tier);
  cards_->set_keys(keys);
  for (std::uint64_t i = slice.begin; i < slice.end; ++i) {
    const ModelGroup& group = groups[i];
    cards_->row_as<GroupCard>(keys[static_cast<qsizetype>(i - slice.begin)])
        ->render(group, group_capability(library.discover_task, group), desktop, query);
  }
  cards_->setVisible(!groups.empty());
  // A failed query is not an empty result: the error line says what to do.
  empty_->setVisible(groups.empty() && !library.discover_error);
  empty_->setText(tr_key(library.discover_loaded ? "discover.empty" : "discover.loading"));
  pager_->setVisible(slice.pages >= 2);
  if (slice.pages >= 2) pager_->set(slice.page, slice.pages);
}

}  // namespace ardvex::desktop
