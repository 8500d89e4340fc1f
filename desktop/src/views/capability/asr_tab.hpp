// The transcribe tab's body: choose a file or Stop, the run's progress and
// the chosen file, the transcript as timed blocks (by speaker once the
// speaker pass is done), its notices, copy and subtitle export. Holds no
// state of its own: every render reads `Desktop`.
#pragma once

#include "views/capability/capability_tab.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace ardvex::desktop {

class ExportRow;

class StatusDotRowWidget;
class CopyButton;
class SpeedReadouts;
class TranscriptBlockList;

class AsrTab : public CapabilityTabView {
  Q_OBJECT
 public:
  explicit AsrTab(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  void render_toolbar(const Desktop& desktop);
  void render_content(const Desktop& desktop);

  UpdateFrame& frame_;
  QWidget* sched_row_;
  QLabel* sched_line_;
  QWidget* diarizing_row_;
  QLabel* diarizing_line_;
  StatusDotRowWidget* diarization_notice_;
  QPushButton* choose_;
  QPushButton* stop_;
  QLabel* status_;
  QPushButton* export_;
  CopyButton* copy_;
  StatusDotRowWidget* export_error_;
  ExportRow* saved_row_;
  TranscriptBlockList* blocks_;
  QLabel* placeholder_;
  StatusDotRowWidget* failure_;
  StatusDotRowWidget* partial_;
  SpeedReadouts* readouts_;
};

}  // namespace ardvex::desktop
