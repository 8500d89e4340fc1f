#include "views/models_dir_setting.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "app/models_dir.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

namespace {
QString models_dir_rules() {
  return QStringLiteral(
             "QProgressBar#md-progress { background: %1; border: none; border-radius: 3px; }\n"
             "QProgressBar#md-progress::chunk { background: %2; border-radius: 3px; }\n"
             "*[ui=\"md-gear\"] { background: transparent; border: none; padding: 0; }\n")
      .arg(css(role::panel_bg), css(role::accent_pressed));
}
const RegisterStyleFragment kModelsDirStyle{StyleRank::Page, "models-dir-setting", models_dir_rules};

std::string_view source_key(const std::string& source) {
  if (source == "config") return "settings.models_dir.src.config";
  if (source == "env") return "settings.models_dir.src.env";
  return "settings.models_dir.src.default";
}
}  // namespace

int migration_bar_percent(const std::string& percent) {
  float value = 0;
  const auto [end, error] = std::from_chars(percent.data(), percent.data() + percent.size(), value);
  if (error != std::errc() || end != percent.data() + percent.size() || !(value > 0)) return 0;
  return value >= 100 ? 100 : static_cast<int>(value);
}

ModelsDirSettingView::ModelsDirSettingView(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      title_(settings_text(SettingsTextLook::Label)),
      source_(settings_text(SettingsTextLook::Value, QStringLiteral("md-source"))),
      open_(settings_link(QStringLiteral("md-open"))),
      gear_(new QPushButton),
      notice_(settings_text(SettingsTextLook::Hint, QStringLiteral("md-notice"))),
      progress_label_(settings_text(SettingsTextLook::Hint, QStringLiteral("md-progress-label"))),
      progress_(new QProgressBar),
      confirm_(settings_text(SettingsTextLook::Hint, QStringLiteral("md-confirm"))),
      no_space_(settings_text(SettingsTextLook::Hint, QStringLiteral("md-no-space"))),
      panel_text_(settings_text(SettingsTextLook::Hint, QStringLiteral("md-panel-text"))),
      migrate_go_(settings_link(QStringLiteral("md-migrate-go"))),
      migrate_no_(settings_link(QStringLiteral("md-migrate-no"))),
      choose_(settings_link(QStringLiteral("md-choose"))),
      reset_(settings_link(QStringLiteral("md-reset"))),
      cancel_(settings_link(QStringLiteral("md-cancel"))) {
  setObjectName(QStringLiteral("models-dir-setting"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx / 4);
  gear_->setObjectName(QStringLiteral("md-gear"));
  gear_->setProperty("ui", QStringLiteral("md-gear"));
  gear_->setFixedSize(20, 20);
  gear_->setCursor(Qt::PointingHandCursor);
  gear_->setFlat(true);
  auto* header = settings_row(title_, {source_, open_, gear_});
  header->setSpacing(kRemPx * 3 / 4);
  column->addLayout(header);
  column->addWidget(notice_);
  progress_->setObjectName(QStringLiteral("md-progress"));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  column->addWidget(progress_label_);
  column->addWidget(progress_);
  column->addWidget(confirm_);
  set_look(no_space_, SettingsTextLook::Error);
  no_space_->setWordWrap(true);
  column->addWidget(no_space_);
  column->addWidget(panel_text_);
  auto* links = new QHBoxLayout;
  links->setSpacing(kRemPx);
  for (QPushButton* link : {migrate_go_, migrate_no_, choose_, reset_, cancel_}) links->addWidget(link);
  links->addStretch(1);
  column->addLayout(links);

  const auto on_click = [&frame](QPushButton* button, void (*handler)(Frame&)) {
    QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
  };
  on_click(gear_, toggle_models_dir_panel);
  on_click(choose_, choose_models_dir);
  on_click(reset_, reset_models_dir);
  on_click(cancel_, close_models_dir_panel);
  on_click(migrate_go_, confirm_models_dir_migration);
  on_click(migrate_no_, decline_models_dir_migration);
  // Opens the folder shown when the setting was last drawn.
  QObject::connect(open_, &QPushButton::clicked, open_, [this, &frame] {
    frame.update([folder = shown_folder_](Frame& f) { open_models_dir_folder(f, folder); });
  });
}

void ModelsDirSettingView::render(const Desktop& desktop) {
  const SettingsPageState& page = desktop.settings_page;
  const DesktopSettings& settings = desktop.settings;
  shown_folder_ = settings.models_dir_display;
  set_text(title_, tr_key("settings.models_dir"));
  set_text(source_, tr_key(source_key(settings.models_dir_source)));
  set_text(open_, tr_key("settings.open"));
  open_->setToolTip(to_qstring(settings.models_dir_display));
  gear_->setIcon(themed_icon(IconRef{"settings"}, to_qcolor(role::ink_muted.pick()), 16));

  const bool open = page.models_dir_panel_open;
  const bool migrating = open && page.migration_running;
  const bool pending = open && !migrating && page.models_dir_pending.has_value();
  const bool idle = open && !migrating && !pending;
  const bool from_env = settings.models_dir_source == "env";

  show_optional_text(notice_, !open && page.models_dir_notice ? std::optional(to_qstring(page.models_dir_notice->text()))
                                                              : std::nullopt);
  progress_label_->setVisible(migrating);
  progress_->setVisible(migrating);
  if (migrating) {
    const auto& progress = page.migration_progress;
    QString label = tr_key("settings.models_dir.migrating");
    if (progress && !progress->second.empty()) label += QStringLiteral(" · ") + to_qstring(progress->second);
    set_text(progress_label_, label);
    const int percent = progress ? migration_bar_percent(progress->first) : 0;
    if (progress_->value() != percent) progress_->setValue(percent);
  }

  confirm_->setVisible(pending);
  no_space_->setVisible(pending && !page.models_dir_pending->space_ok);
  migrate_go_->setVisible(pending && page.models_dir_pending->space_ok);
  migrate_no_->setVisible(pending);
  if (pending) {
    const auto& move = *page.models_dir_pending;
    set_text(confirm_, tr_key(move.reset ? "settings.models_dir.migrate_confirm_default"
                                         : "settings.models_dir.migrate_confirm",
                              {{"n", std::to_string(move.model_count)}, {"gb", fmt::format("{:.1f}", move.size_gb)}}));
    set_text(no_space_, tr_key("settings.models_dir.migrate_no_space"));
    set_text(migrate_go_, tr_key("settings.models_dir.migrate_go"));
    set_text(migrate_no_, tr_key("settings.models_dir.cancel"));
  }

  panel_text_->setVisible(idle);
  choose_->setVisible(idle && !from_env);
  reset_->setVisible(idle && settings.models_dir_source == "config");
  cancel_->setVisible(idle);
  if (idle) {
    if (from_env)
      set_text(panel_text_, tr_key("settings.models_dir.env_hint"));
    else
      set_text(panel_text_, page.models_dir_notice ? to_qstring(page.models_dir_notice->text())
                                                   : tr_key("settings.models_dir.warn"));
    set_text(choose_, tr_key("settings.models_dir.choose"));
    set_text(reset_, tr_key("settings.models_dir.reset"));
    set_text(cancel_, tr_key("settings.models_dir.cancel"));
  }
}

}  // namespace ardvex::desktop
