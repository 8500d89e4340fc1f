// The settings page's About card: the version, the software update row
// (one action at a time: working, restart to install, download, check)
// with its message, and the feedback row.
#pragma once

#include "views/settings_section.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;

// Where "Send feedback" leads; ARDVEX_FEEDBACK_URL replaces it.
std::string feedback_page_url();

class SettingsAboutCard : public SettingsSection {
  Q_OBJECT
 public:
  explicit SettingsAboutCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render_state(const Desktop& desktop);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  UpdateFrame& frame_;
  QLabel* version_label_;
  QLabel* version_;
  QLabel* update_label_;
  QLabel* update_working_;
  QPushButton* update_restart_;
  QPushButton* update_install_;
  QPushButton* update_download_;
  QPushButton* update_check_;
  QLabel* update_message_;
  QWidget* feedback_;
  QLabel* feedback_label_;
  QLabel* feedback_open_;
};

}  // namespace ardvex::desktop
