#include "views/settings_logs_card.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/log_export.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/export_row.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

SettingsLogsCard::SettingsLogsCard(UpdateFrame& frame, QWidget* parent)
    : SettingsSection(QStringLiteral("settings-logs"), parent),
      hint_(settings_text(SettingsTextLook::Hint)),
      logs_label_(settings_text(SettingsTextLook::Label)),
      open_folder_(settings_link(QStringLiteral("open-logs-dir"))),
      export_(settings_link(QStringLiteral("export-logs"))),
      export_row_(new ExportRow(
          QStringLiteral("log"),
          [&frame](const std::string& path) {
            frame.update([&path](Frame& f) { spawn_reveal_exported_logs(f, path); });
          },
          [&frame] { frame.update(dismiss_log_export_notice); })) {
  body()->setSpacing(kRemPx / 2);
  body()->addWidget(hint_);
  auto* row = settings_row(logs_label_, {open_folder_, export_});
  row->setSpacing(kRemPx);
  body()->addLayout(row);
  body()->addWidget(export_row_);
  QObject::connect(open_folder_, &QPushButton::clicked, open_folder_,
                   [&frame] { frame.update(spawn_open_log_folder); });
  QObject::connect(export_, &QPushButton::clicked, export_, [&frame] { frame.update(spawn_export_logs); });
}

void SettingsLogsCard::render_state(const Desktop& desktop) {
  render(tr_key("settings.sec.logs"));
  const SettingsPageState& page = desktop.settings_page;
  set_text(hint_, tr_key("settings.logs.hint"));
  set_text(logs_label_, tr_key("settings.logs"));
  set_text(open_folder_, tr_key("settings.logs.open"));
  set_text(export_, tr_key(page.log_export_running ? "settings.logs.exporting" : "settings.logs.export"));
  set_style_property(export_, "busy", page.log_export_running ? QStringLiteral("true") : QStringLiteral("false"));
  const auto& result = page.log_export_result;
  export_row_->setVisible(result.has_value());
  if (!result) return;
  if (result->exported)
    export_row_->set(ExportedTo{result->text});
  else
    export_row_->set(ExportFailed{result->text});
}

}  // namespace ardvex::desktop
