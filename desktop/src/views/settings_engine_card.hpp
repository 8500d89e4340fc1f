// The settings page's Engine card: service port (saved on Enter), launch
// at login, sleep when idle, auto-update, memory guard and the
// command-line tool row. Switches show what the operations confirmed.
#pragma once

#include "views/settings_section.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class Switch;
class SegmentedControl;

class SettingsEngineCard : public SettingsSection {
  Q_OBJECT
 public:
  explicit SettingsEngineCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render_state(const Desktop& desktop);

 private:
  QLabel* port_label_;
  QLineEdit* port_input_;
  QLabel* port_hint_;
  QLabel* port_notice_;
  QLabel* autostart_label_;
  Switch* autostart_;
  QLabel* idle_label_;
  Switch* idle_;
  QLabel* idle_error_;
  QLabel* auto_update_label_;
  Switch* auto_update_;
  QLabel* guard_label_;
  QLabel* guard_status_;
  SegmentedControl* guard_;
  QLabel* guard_error_;
  QLabel* guard_custom_note_;
  QLabel* guard_hint_;
  QLabel* cli_label_;
  QLabel* cli_state_;
  QPushButton* cli_install_;
  QWidget* cli_message_row_;
  QLabel* cli_message_;
  QPushButton* cli_dismiss_;
  bool cli_present_;
};

}  // namespace ardvex::desktop
