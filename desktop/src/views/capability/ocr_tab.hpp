// The OCR tab's body: choose an image or Stop, the chosen file, the result
// as text and table blocks with a copy control, the elapsed seconds while
// the engine reads. Holds no state of its own: every render reads `Desktop`.
#pragma once

#include "views/capability/capability_tab.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace ardvex::desktop {

class OcrBlockList;
class CopyButton;
class SpeedReadouts;

// The busy text with " · Ns" once a whole second has passed.
QString ocr_busy_text(const Desktop& desktop, std::chrono::system_clock::time_point now);

class OcrTab : public CapabilityTabView {
  Q_OBJECT
 public:
  explicit OcrTab(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  UpdateFrame& frame_;
  QLabel* sched_line_;
  QPushButton* choose_;
  QPushButton* stop_;
  QLabel* chosen_;
  CopyButton* copy_;
  QLabel* busy_;
  OcrBlockList* blocks_;
  QLabel* empty_;
  SpeedReadouts* readouts_;
};

}  // namespace ardvex::desktop
