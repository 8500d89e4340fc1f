// The upper half of the knowledge-base page: the confirmation card before a
// large or first index run, then the list of knowledge bases with their
// status, progress and row buttons.
#pragma once

#include <QFrame>
#include <QWidget>

#include "app/desktop.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class KeyedRows;
class StatusDotRowWidget;
class UpdateFrame;

class KbConfirmCard : public QFrame {
  Q_OBJECT
 public:
  explicit KbConfirmCard(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  QLabel* bind_note_;
  QLabel* body_;
  QPushButton* go_;
  QPushButton* cancel_;
};

class KbListSection : public QWidget {
  Q_OBJECT
 public:
  explicit KbListSection(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  UpdateFrame& frame_;
  QLabel* title_;
  QPushButton* add_;
  StatusDotRowWidget* error_;
  QLabel* empty_;
  KeyedRows* rows_;
};

}  // namespace ardvex::desktop
