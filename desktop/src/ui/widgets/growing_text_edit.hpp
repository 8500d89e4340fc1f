// A multi-line text input that starts at `min_rows` lines, grows with its
// content up to `max_rows`, then scrolls. Plain Enter submits; Enter with
// Shift (or another modifier) breaks the line.
#pragma once

#include <QPlainTextEdit>

namespace ardvex::desktop {

class GrowingTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  GrowingTextEdit(int min_rows, int max_rows, QWidget* parent = nullptr);
  // The rows the content asks for, between the two bounds.
  int shown_rows() const;

 Q_SIGNALS:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A style sheet's font arrives after construction: the rows are measured again.
  void changeEvent(QEvent* event) override;

 private:
  void fit_height();
  int min_rows_;
  int max_rows_;
};

}  // namespace ardvex::desktop
