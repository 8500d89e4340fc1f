// The models-folder block of the settings page: the header row (title,
// source, open link, gear) and, with the panel open, one of four states:
// a move running (label and bar), a pending move to confirm, the idle
// choices, or the hint when the environment decides the folder.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QPushButton;
class QProgressBar;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;

class ModelsDirSettingView : public QWidget {
  Q_OBJECT
 public:
  explicit ModelsDirSettingView(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  QLabel* title_;
  QLabel* source_;
  QPushButton* open_;
  QPushButton* gear_;
  QLabel* notice_;
  QLabel* progress_label_;
  QProgressBar* progress_;
  QLabel* confirm_;
  QLabel* no_space_;
  QLabel* panel_text_;
  QPushButton* migrate_go_;
  QPushButton* migrate_no_;
  QPushButton* choose_;
  QPushButton* reset_;
  QPushButton* cancel_;
  std::string shown_folder_;
};

// The bar's fill from a progress percent text: 0 when it does not read,
// at most 100.
int migration_bar_percent(const std::string& percent);

}  // namespace ardvex::desktop
