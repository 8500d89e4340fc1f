// The settings page's Logs & diagnostics card: open the logs folder, export
// the logs as one archive, and the export row with the outcome.
#pragma once

#include "views/settings_section.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class ExportRow;

class SettingsLogsCard : public SettingsSection {
  Q_OBJECT
 public:
  explicit SettingsLogsCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render_state(const Desktop& desktop);

 private:
  QLabel* hint_;
  QLabel* logs_label_;
  QPushButton* open_folder_;
  QPushButton* export_;
  ExportRow* export_row_;
};

}  // namespace ardvex::desktop
