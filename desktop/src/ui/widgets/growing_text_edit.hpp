// A multi-line text input that starts at `min_rows` lines, grows with its
// content up to `max_rows`, then scrolls. Plain Enter submits; Enter with
// Shift (or another modifier) breaks the line. The rows are counted from
// the laid-out text, so a paste grows the box at once. One that fills its
// column takes the rows as its least height and any height above it.
#pragma once

#include <QPlainTextEdit>

namespace ardvex::desktop {

class GrowingTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  GrowingTextEdit(int min_rows, int max_rows, QWidget* parent = nullptr);
  // The rows the content asks for, between the two bounds.
  int shown_rows() const;
  // Takes whatever height its layout gives above the rows it needs.
  void set_fills_height(bool fills);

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
  bool fills_height_ = false;
};

}  // namespace ardvex::desktop
