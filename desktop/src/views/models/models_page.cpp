#include "views/models/models_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "app/capability_workspace.hpp"
#include "app/desktop.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/model_download.hpp"
#include "app/model_library.hpp"
#include "app/models_page_actions.hpp"
#include "app/models_page_readers.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/page_header.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/models/discover.hpp"
#include "views/models/download_warning.hpp"
#include "views/models/import_panel/import_button.hpp"
#include "views/models/my_models.hpp"
#include "views/models/row_action.hpp"

namespace ardvex::desktop {
namespace {

QString models_page_rules() {
  return QStringLiteral(
             "*[ui=\"models-import\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; "
             "padding: 6px %4px; font-size: %5px; }\n"
             "*[ui=\"models-import-label\"] { color: %2; font-size: %5px; background: transparent; }\n"
             "*[ui=\"models-views\"] { background: %6; border-radius: 8px; }\n"
             "*[ui=\"models-view-tab\"] { background: transparent; border: none; border-radius: 6px; "
             "padding: 4px %7px; font-size: %5px; font-weight: 600; color: %8; }\n"
             "*[ui=\"models-view-tab\"][selected=\"true\"] { background: %1; color: %2; }\n")
      .arg(css(role::card_bg), css(role::ink), css(role::line))
      .arg(kRemPx * 3 / 4)
      .arg(kTextSm)
      .arg(css(role::panel_bg))
      .arg(kRemPx)
      .arg(css(role::ink_muted));
}
const RegisterStyleFragment kModelsPageStyle{StyleRank::Page, "page-models", models_page_rules};

// Entering the page refreshes what it shows: the machine line, the
// installed ids and the lists, the import candidates (scanned once, so the
// Import badge counts them before the panel was ever opened) and the
// models' typical memory.
void enter_models_page(Frame& frame) {
  spawn_refresh_device_summary(frame);
  spawn_refresh_installed_ids(frame);
  spawn_refresh_installed_models(frame);
  spawn_refresh_imported_models(frame);
  start_first_import_scan(frame);
  spawn_refresh_memory_medians(frame);
  if (frame.state().library.models_view_discover == true) spawn_discover_query(frame);
}

PageView* build_models_page(UpdateFrame& frame) {
  return new ModelsPage(frame);
}
const RegisterPage kModelsPage{{PageKind::Models, "page-models", build_models_page, enter_models_page}};

// The screenshots' library: a few catalog groups in several quants.
ModelEntryView shot_entry(std::string family, std::string tier, std::string quant, std::string category,
                          std::uint64_t size, std::uint8_t memory_tier = kMemoryTierUnknown) {
  ModelEntryView e;
  std::string lower_quant = quant;
  std::ranges::transform(lower_quant, lower_quant.begin(), [](unsigned char c) { return std::tolower(c); });
  e.family = std::move(family);
  e.tier = std::move(tier);
  e.variant = e.tier + "-" + lower_quant;
  e.id = e.family + ":" + e.variant;
  e.quant = std::move(quant);
  e.category = category;
  e.tasks = {std::move(category)};
  e.size_bytes = size;
  e.min_mac_gb = static_cast<std::uint16_t>(size / 400'000'000 + 4);
  e.memory_tier = memory_tier;
  e.ready = true;
  e.fit_level = FitLevel::Good;
  e.storage_root = "builtin";
  return e;
}

std::vector<ModelEntryView> shot_catalog() {
  std::vector<ModelEntryView> rows = {
      shot_entry("qwen3", "4b", "Q4_K_M", "chat", 2'497'000'000, 1),
      shot_entry("qwen3", "4b", "Q8_0", "chat", 4'280'000'000),
      shot_entry("qwen3", "4b", "F16", "chat", 8'050'000'000),
      shot_entry("qwen3", "8b", "Q4_K_M", "chat", 5'030'000'000, 2),
      shot_entry("gemma3", "1b", "Q4_K_M", "chat", 806'000'000, 0),
      shot_entry("sensevoice", "small", "Q8_0", "asr", 239'000'000),
      shot_entry("hunyuan-mt", "7b", "Q4_K_M", "translate", 4'620'000'000),
      shot_entry("qwen3-coder", "30b", "Q4_K_M", "code_agent", 18'600'000'000),
  };
  rows[0].note = "通用对话主力，中英双语，支持工具调用";
  rows[3].fit_level = FitLevel::Strained;
  rows[7].fit_level = FitLevel::CantRun;
  rows[7].frontier = true;
  rows[5].installed_at = 200;
  rows[4].installed_at = 100;
  return rows;
}

void library_shot(Frame& frame) {
  signed_in_shot(frame);
  Desktop& d = frame.state();
  d.settings.device_name = "studio-pc";
  d.settings.device_summary = "AMD Ryzen 7 7840U · 32G · 954G";
  d.library.models = shot_catalog();
  d.library.discover_models = d.library.models;
  d.library.discover_loaded = true;
  d.library.installed_model_ids = {"qwen3:4b-q4_k_m", "gemma3:1b-q4_k_m", "sensevoice:small-q8_0"};
  d.settings.model_overrides["chat"] = "qwen3:4b-q4_k_m";
}

void downloading_shot(Frame& frame) {
  library_shot(frame);
  LibraryState& library = frame.state().library;
  library.models_view_discover = true;
  library.downloading_model_id = "qwen3:8b-q4_k_m";
  library.download_progress = TextPair{"42", "18.6"};
  library.download_destination = "~/.ardvex/models/qwen3-8b-q4_k_m";
}

void discover_shot(Frame& frame) {
  library_shot(frame);
  LibraryState& library = frame.state().library;
  library.models_view_discover = true;
  library.expanded_variant_group = "qwen3:4b-q4_k_m";
  library.discover_task = "chat";
  library.copied_model_key = "sub-qwen3:4b-q8_0";
}

// A catalog query whose answer was not JSON.
void discover_unexpected_shot(Frame& frame) {
  discover_shot(frame);
  frame.state().library.discover_error = cli_unexpected_reply_text("list", "expected value at line 1 column 1");
}

void mine_menu_shot(Frame& frame) {
  library_shot(frame);
  LibraryState& library = frame.state().library;
  library.models_view_discover = false;
  library.my_models_filter = 1;
  library.open_menu_key = "more-mine-chat-gemma3:1b-q4_k_m";
}

// The Custom tab: two tuned models and an import, the chat model's menu open.
void mine_tuned_menu_shot(Frame& frame) {
  library_shot(frame);
  LibraryState& library = frame.state().library;
  library.models_view_discover = false;
  library.my_models_filter = 2;
  library.custom_models = {
      {"ft-7k2m", "客服语气", "qwen3:4b-q4_k_m", "chat", true, "/home/me/.ardvex/finetune/ft-7k2m/model.gguf",
       2'512'000'000},
      {"ft-3pq9", "法律术语", "hunyuan-mt:7b-q4_k_m", "translate", true,
       "/home/me/.ardvex/finetune/ft-3pq9/model.gguf", 4'630'000'000},
  };
  library.imported_models = {
      {"imp-notes-8b", "notes-8b", "local", "chat", true, "/home/me/models/notes-8b.gguf", 4'920'000'000}};
  library.open_menu_key = "more-my-chat-ft-7k2m";
}

// The Custom tab reaching the window's bottom, the lowest row's menu open:
// it opens upwards and stays inside the window.
void mine_menu_at_bottom_shot(Frame& frame) {
  mine_tuned_menu_shot(frame);
  LibraryState& library = frame.state().library;
  for (int i = 1; i <= 2; ++i) {
    const std::string id = "ft-tone" + std::to_string(i);
    library.custom_models.push_back({id, "语气 " + std::to_string(i), "qwen3:4b-q4_k_m", "chat", true,
                                     "/home/me/.ardvex/finetune/" + id + "/model.gguf", 2'512'000'000});
  }
  library.open_menu_key = "more-my-chat-ft-tone2";
}

// The header with its machine line and the Import badge counting what the
// first visit's scan found; the In use tab with the models' typical memory.
void mine_in_use_shot(Frame& frame) {
  library_shot(frame);
  Desktop& d = frame.state();
  d.library.models_view_discover = false;
  d.library.my_models_filter = 0;
  d.engine.model_memory_medians = {{"qwen3:4b-q4_k_m", 3120.0}, {"sensevoice:small-q8_0", 512.4}};
  d.imports.import_scan_started = true;
  for (const char* path : {"/home/u/.cache/huggingface/hub/a.gguf", "/home/u/.lmstudio/models/b.gguf"})
    d.imports.import_candidates.push_back(ImportCandidate{.gguf_path = path, .importable = true});
}

// `ardvex` answered the model list with something that is not JSON.
void mine_list_failed_shot(Frame& frame) {
  frame.state().library.models_view_discover = false;
  frame.state().library.models_error =
      std::string(translate_ui_key("serve.err.cli_unexpected"));
  frame.rerender();
}

const RegisterShots kModelsShots{{
    {.name = "models-mine-list-failed", .page = DesktopPage::of(PageKind::Models), .state = mine_list_failed_shot},
    {.name = "models-mine-in-use", .page = DesktopPage::of(PageKind::Models), .state = mine_in_use_shot},
    {.name = "models-downloading", .page = DesktopPage::of(PageKind::Models), .state = downloading_shot},
    {.name = "models-discover", .page = DesktopPage::of(PageKind::Models), .state = discover_shot},
    {.name = "models-discover-unexpected", .page = DesktopPage::of(PageKind::Models), .state = discover_unexpected_shot},
    {.name = "models-mine-menu", .page = DesktopPage::of(PageKind::Models), .state = mine_menu_shot},
    {.name = "models-mine-tuned-menu", .page = DesktopPage::of(PageKind::Models), .state = mine_tuned_menu_shot},
    {.name = "models-mine-menu-at-bottom",
     .page = DesktopPage::of(PageKind::Models),
     .state = mine_menu_at_bottom_shot},
}};

std::size_t ready_import_count(const Desktop& desktop) {
  return static_cast<std::size_t>(std::ranges::count_if(desktop.imports.import_candidates, [](const ImportCandidate& c) {
    return c.importable && !c.already_imported && !c.ignored;
  }));
}

QPushButton* view_tab(const char* id, QWidget* parent) {
  auto* tab = new QPushButton(parent);
  tab->setObjectName(QString::fromLatin1(id));
  tab->setCursor(Qt::PointingHandCursor);
  set_style_property(tab, "ui", QStringLiteral("models-view-tab"));
  return tab;
}

}  // namespace

ModelsPage::ModelsPage(UpdateFrame& frame, QWidget* parent) : PageView(parent), frame_(frame) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2 * kRemPx, kRemPx * 7 / 4, 2 * kRemPx, kRemPx * 7 / 4);
  column->setSpacing(kRemPx * 5 / 4);

  auto* header_row = new QHBoxLayout;
  header_ = new PageHeaderBlock(this);
  header_->setObjectName(QStringLiteral("page-models-header"));
  import_ = new QPushButton(this);
  import_->setObjectName(QStringLiteral("import-open"));
  import_->setCursor(Qt::PointingHandCursor);
  set_style_property(import_, "ui", QStringLiteral("models-import"));
  set_hover_look(import_, HoverLook::AccentTint);
  auto* import_row = new QHBoxLayout(import_);
  import_row->setContentsMargins(kRemPx * 3 / 4, 6, kRemPx * 3 / 4, 6);
  import_row->setSpacing(kRemPx / 2);
  import_label_ = new QLabel(import_);
  import_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  set_style_property(import_label_, "ui", QStringLiteral("models-import-label"));
  import_row->addWidget(import_label_);
  import_count_ = new PillBadge(import_);
  import_count_->setAttribute(Qt::WA_TransparentForMouseEvents);
  import_row->addWidget(import_count_);
  connect(import_, &QPushButton::clicked, this, [this] {
    frame_.update([](Frame& f) { toggle_import_panel(f); });
  });
  header_row->addWidget(header_, 1);
  header_row->addWidget(import_, 0, Qt::AlignTop);
  column->addLayout(header_row);

  remove_error_ = new StatusDotRowWidget(this);
  download_error_ = new StatusDotRowWidget(this);
  download_warning_ = new DownloadWarningRow(frame_, QStringLiteral("dl-warn"), this);
  switch_error_ = new StatusDotRowWidget(this);
  for (QWidget* notice : std::initializer_list<QWidget*>{remove_error_, download_error_, download_warning_, switch_error_})
    column->addWidget(notice);

  auto* views_row = new QHBoxLayout;
  auto* switcher = new QFrame(this);
  switcher->setAttribute(Qt::WA_StyledBackground);
  set_style_property(switcher, "ui", QStringLiteral("models-views"));
  auto* switch_row = new QHBoxLayout(switcher);
  switch_row->setContentsMargins(3, 3, 3, 3);
  switch_row->setSpacing(2);
  view_mine_ = view_tab("models-view-mine", switcher);
  view_discover_ = view_tab("models-view-discover", switcher);
  switch_row->addWidget(view_mine_);
  switch_row->addWidget(view_discover_);
  connect(view_mine_, &QPushButton::clicked, this, [this] { frame_.update([](Frame& f) { switch_models_view(f, false); }); });
  connect(view_discover_, &QPushButton::clicked, this,
          [this] { frame_.update([](Frame& f) { switch_models_view(f, true); }); });
  views_row->addWidget(switcher);
  views_row->addStretch(1);
  column->addLayout(views_row);

  views_ = new QStackedWidget(this);
  mine_ = new MyModelsView(frame, views_);
  discover_ = new DiscoverView(frame, views_);
  views_->addWidget(mine_);
  views_->addWidget(discover_);
  column->addWidget(views_);
  column->addStretch(1);
}

void ModelsPage::render_notices(const Desktop& desktop) {
  const LibraryState& library = desktop.library;
  UpdateFrame* frame = &frame_;
  const auto dismiss = [frame](void (*handler)(Frame&)) { return [frame, handler] { frame->update(handler); }; };

  remove_error_->setVisible(library.remove_error.has_value());
  if (library.remove_error)
    remove_error_->set(StatusDotRow{.title = tr_key("models.rm_err"), .detail = to_qstring(*library.remove_error), .error = true}
                           .with_dismiss(QStringLiteral("lib-rm-err-dismiss"), dismiss(dismiss_removal_error)));
  download_error_->setVisible(library.download_error.has_value());
  if (library.download_error)
    download_error_->set(
        StatusDotRow{.title = tr_key("models.dl_err"), .detail = to_qstring(*library.download_error), .error = true}
            .with_dismiss(QStringLiteral("lib-dl-err-dismiss"), dismiss(dismiss_download_error)));
  download_warning_->render(library);
  const auto& switch_notice = desktop.engine.switch_notice;
  switch_error_->setVisible(switch_notice.has_value());
  if (switch_notice)
    switch_error_->set(StatusDotRow{.title = tr_key("models.switch_err"), .detail = to_qstring(*switch_notice), .error = true}
                           .with_dismiss(QStringLiteral("lib-switch-err-dismiss"), dismiss(dismiss_switch_error)));
}

void ModelsPage::render(const Desktop& desktop) {
  QStringList machine;
  for (const std::string* part : {&desktop.settings.device_name, &desktop.settings.device_summary})
    if (!part->empty()) machine << to_qstring(*part);
  header_->set(tr_key("models.title"), machine.join(QStringLiteral(" · ")));

  const ImportState& imports = desktop.imports;
  const QString label = import_button_label(imports);
  if (import_label_->text() != label) import_label_->setText(label);
  const std::size_t ready = ready_import_count(desktop);
  import_count_->setVisible(ready > 0 && !imports.import_panel_open);
  if (ready > 0) import_count_->set(QString::number(ready), role::accent.pick(), role::on_accent.pick());
  import_->setMinimumSize(import_->layout()->sizeHint());

  render_notices(desktop);

  const bool discover = desktop.library.models_view_discover.value_or(false);
  set_button_text(view_mine_, tr_key("models.view.mine"));
  set_button_text(view_discover_, tr_key("models.view.discover"));
  set_style_property(view_mine_, "selected", discover ? QStringLiteral("false") : QStringLiteral("true"));
  set_style_property(view_discover_, "selected", discover ? QStringLiteral("true") : QStringLiteral("false"));
  set_hover_look(view_mine_, discover ? HoverLook::TextInk : HoverLook::None);
  set_hover_look(view_discover_, discover ? HoverLook::None : HoverLook::TextInk);
  if (discover) {
    views_->setCurrentWidget(discover_);
    discover_->render(desktop);
  } else {
    views_->setCurrentWidget(mine_);
    mine_->render(desktop);
  }
  // Only the shown view sizes the stack.
  for (QWidget* view : {static_cast<QWidget*>(mine_), static_cast<QWidget*>(discover_)})
    view->setSizePolicy(QSizePolicy::Preferred, view == views_->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
}

}  // namespace ardvex::desktop
