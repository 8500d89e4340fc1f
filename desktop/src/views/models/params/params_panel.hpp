// The parameter panel: a modal card over the window while `param_panel` is
// set. Header with the model's name and the close mark, then either
// "Loading…" or the rows: thinking chips, one text box per numeric setting
// with its Reset, the speech On/Off chips with the hot-word box for speech
// models, the error line, and the footer with Reset all and Save. The
// scrim swallows presses; only the close mark closes the panel. The text
// inputs are created when the panel opens and kept until it closes.
#pragma once

#include <QString>
#include <map>

#include "app/desktop.hpp"
#include "app/params_operations.hpp"
#include "ui/widgets/modal_overlay.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
class ParamFieldRow;
class TabChip;
class SegmentedControl;
class GrowingTextEdit;

class ParamsPanelView : public ModalOverlay {
  Q_OBJECT
 public:
  ParamsPanelView(UpdateFrame& frame, const ParamsPanel& panel, QWidget* parent = nullptr);
  void render(const Desktop& desktop);
  // The model this view was built for; another model needs a new view.
  const std::string& model_id() const { return model_id_; }

 private:
  struct NumericRow {
    std::string key;
    ParamFieldRow* row;
    QLineEdit* input;
    QLabel* error;
  };
  struct SwitchRow {
    SpeechSwitch which;
    ParamFieldRow* row;
    SegmentedControl* control;
  };

  std::string model_id_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* loading_;
  QWidget* form_;
  ParamFieldRow* thinking_row_ = nullptr;
  TabChip* think_on_ = nullptr;
  TabChip* think_off_ = nullptr;
  TabChip* think_default_ = nullptr;
  std::vector<NumericRow> numeric_;
  std::vector<SwitchRow> switches_;
  QLabel* aligner_note_;
  QLabel* biasing_hint_;
  GrowingTextEdit* hotwords_;
  QLabel* error_;
  QPushButton* reset_all_;
  QPushButton* save_;
};

}  // namespace ardvex::desktop
