// The speed-test dialog: a card above every page while a model is under
// test, showing the running hint, the failure, "no result" or the figures,
// the copy and export rows and its buttons. It closes only through Close;
// the scrim around it swallows clicks and Escape leaves it open.
#pragma once

#include "app/desktop.hpp"
#include "ui/widgets/card_surface.hpp"

class QLabel;
class QPushButton;
class QGridLayout;

namespace ardvex::desktop {

class EllipsisLabel;
class ExportRow;
class UpdateFrame;

class BenchDialog : public CardSurface {
  Q_OBJECT
 public:
  explicit BenchDialog(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  void render_body(const Desktop& desktop);

  QLabel* title_;
  EllipsisLabel* model_;
  QLabel* hint_;
  QLabel* progress_;  // the running step and the time since the start
  QLabel* error_;
  QLabel* task_label_;
  QWidget* figures_;
  QGridLayout* figure_grid_;
  ExportRow* notice_;
  ExportRow* path_;
  QPushButton* stop_;
  QPushButton* copy_;
  QPushButton* export_;
  QPushButton* rerun_;
  QPushButton* close_;
};

}  // namespace ardvex::desktop
