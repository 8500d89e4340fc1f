// The settings page: five cards in this order: Engine, Appearance,
// Download & storage, Logs & diagnostics, About; above them, while the saved
// settings are not read yet, a notice that the values shown are defaults.
#pragma once

#include "views/header_page.hpp"

class QLabel;

namespace ardvex::desktop {

class UpdateFrame;
class SettingsEngineCard;
class SettingsAppearanceCard;
class SettingsStorageCard;
class SettingsLogsCard;
class SettingsAboutCard;

class SettingsPage : public HeaderPage {
  Q_OBJECT
 public:
  explicit SettingsPage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  QLabel* saved_unknown_;
  SettingsEngineCard* engine_;
  SettingsAppearanceCard* appearance_;
  SettingsStorageCard* storage_;
  SettingsLogsCard* logs_;
  SettingsAboutCard* about_;
};

}  // namespace ardvex::desktop
