// The import panel: a modal card over the window while `import_panel_open`
// is set. Header, toolbar (rescan, choose files), the error row, the result
// of the last run, the candidates (listed, then the dismissed and the
// not-importable groups behind folds), the move confirmation and the footer
// with the delete-sources option, "Dismiss all" and the run's action or
// progress. A press on the scrim closes the panel; the card keeps its
// presses. Built when the panel opens and dropped when it closes.
#pragma once

#include "app/desktop.hpp"
#include "ui/widgets/modal_overlay.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ardvex::desktop {

class UpdateFrame;
class KeyedRows;
class StatusDotRowWidget;
class ActionButton;

class ImportPanel : public ModalOverlay {
  Q_OBJECT
 public:
  explicit ImportPanel(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  QWidget* build_row(const QString& key);

  UpdateFrame& frame_;
  QLabel* title_;
  QLabel* hint_;
  QLabel* busy_label_;
  QLabel* busy_browse_;
  QPushButton* rescan_;
  QPushButton* browse_;
  StatusDotRowWidget* error_row_;
  QLabel* done_;
  QLabel* empty_;
  QScrollArea* list_scroll_;
  KeyedRows* rows_;
  QWidget* confirm_;
  QLabel* confirm_text_;
  QPushButton* move_go_;
  QPushButton* move_no_;
  QPushButton* delete_source_;
  QLabel* delete_source_label_;
  QPushButton* ignore_all_;
  QWidget* progress_row_;
  QLabel* progress_;
  QPushButton* cancel_;
  ActionButton* import_do_;
};

}  // namespace ardvex::desktop
