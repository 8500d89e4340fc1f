// The settings page's Appearance card: theme (Dark, Light) and language
// (中文, English), each applied to the whole window at once and saved.
#pragma once

#include "views/settings_section.hpp"

class QLabel;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class SegmentedControl;

class SettingsAppearanceCard : public SettingsSection {
  Q_OBJECT
 public:
  explicit SettingsAppearanceCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render_state(const Desktop& desktop);

 private:
  QLabel* theme_label_;
  SegmentedControl* theme_;
  QLabel* lang_label_;
  SegmentedControl* lang_;
  QLabel* unsaved_;
};

}  // namespace ardvex::desktop
