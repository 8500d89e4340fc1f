// The settings page's Download & storage card: the download source, the
// models folder block and the copy-input switch.
#pragma once

#include "views/settings_section.hpp"

class QLabel;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class Switch;
class SegmentedControl;
class ModelsDirSettingView;

class SettingsStorageCard : public SettingsSection {
  Q_OBJECT
 public:
  explicit SettingsStorageCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render_state(const Desktop& desktop);

 private:
  QLabel* source_label_;
  QLabel* source_saving_;
  SegmentedControl* source_;
  QLabel* source_error_;
  QLabel* source_hint_;
  ModelsDirSettingView* models_dir_;
  QLabel* copy_label_;
  Switch* copy_input_;
  QLabel* copy_error_;
  QLabel* copy_hint_;
};

// The hint under the download source for a configured value.
QString download_source_hint(const std::string& source);

}  // namespace ardvex::desktop
