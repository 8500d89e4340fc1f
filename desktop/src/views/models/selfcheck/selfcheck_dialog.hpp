// The pre-download self-check of a frontier model: a modal card over the
// window while `download_check` is set. The general checks, the drive to
// store the model on (pick one, add one, test its speed) with its checks,
// the risk acknowledgement (and the slow-drive one when the drive is slow),
// the reasons the download is still blocked, Download and Cancel. Presses
// on the scrim do nothing.
#pragma once

#include "app/desktop.hpp"
#include "ui/widgets/modal_overlay.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
class KeyedRows;
class ActionButton;

class SelfCheckDialog : public ModalOverlay {
  Q_OBJECT
 public:
  explicit SelfCheckDialog(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  UpdateFrame& frame_;
  QLabel* title_;
  KeyedRows* general_;
  QLabel* destination_title_;
  QLabel* no_volumes_;
  KeyedRows* volumes_;
  ActionButton* pick_volume_;
  KeyedRows* drive_checks_;
  ActionButton* speed_probe_;
  QLabel* preview_note_;
  QLabel* notice_;
  QLabel* risk_text_;
  QPushButton* risk_ack_;
  QWidget* slow_row_;
  QLabel* slow_text_;
  QPushButton* slow_ack_;
  QLabel* blocked_;
  ActionButton* download_;
  QPushButton* cancel_;
};

}  // namespace ardvex::desktop
