// The lower half of the knowledge-base page: the scope chips, the query
// with Clear and Search or Stop, the status line and the hits.
#pragma once

#include <QWidget>

#include "app/desktop.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class FlowLayout;
class GrowingTextEdit;
class KeyedRows;
class StatusDotRowWidget;
class UpdateFrame;

class KbSearchSection : public QWidget {
  Q_OBJECT
 public:
  explicit KbSearchSection(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  void render_scope(const Desktop& desktop);
  void render_status(const Desktop& desktop);

  UpdateFrame& frame_;
  QLabel* scope_label_;
  QWidget* chips_box_;
  FlowLayout* chips_;
  QPushButton* clear_;
  GrowingTextEdit* input_;
  QPushButton* search_;
  QPushButton* stop_;
  StatusDotRowWidget* error_;
  QLabel* status_;
  QLabel* query_label_;
  QLabel* in_all_;
  QLabel* short_note_;
  KeyedRows* hits_;
};

}  // namespace ardvex::desktop
