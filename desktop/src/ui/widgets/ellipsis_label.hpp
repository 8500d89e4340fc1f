// A one-line text that never wraps and, when wider than its box, is cut at
// the end with "…". The box is sized one of three ways.
#pragma once

#include <QLabel>
#include <QString>

namespace ardvex::desktop {

enum class EllipsisBox {
  Flex,       // grows and shrinks, at least 16 px
  FullWidth,  // the parent's width, at least 16 px
  MaxWidth,   // at most a given width, may shrink to nothing
};

class EllipsisLabel : public QLabel {
  Q_OBJECT
 public:
  explicit EllipsisLabel(EllipsisBox box = EllipsisBox::FullWidth, QWidget* parent = nullptr);
  void set_full_text(const QString& text);
  void set_max_width_px(int px);
  // Cut after the last space or path separator that fits, not inside a
  // word or a folder's name (a path reads "/home/user/…").
  void set_cut_at_boundary(bool at_boundary);
  // The end of the text that always shows (a file's name after its
  // folder): a text too long loses its middle, cut before this end.
  void set_kept_tail(const QString& tail);
  const QString& full_text() const { return full_text_; }
  // What the label shows at its current width.
  QString shown_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  EllipsisBox box_;
  QString full_text_;
  // `text` cut at its right to `width`, at a boundary when asked.
  QString cut_right(const QString& text, int width) const;
  bool cut_at_boundary_ = false;
  QString kept_tail_;
};

// Labels that fill their row, the whole width, or at most a given width.
EllipsisLabel* ellipsis_text_flex(const QString& text, QWidget* parent = nullptr);
EllipsisLabel* ellipsis_text_full_width(const QString& text, QWidget* parent = nullptr);
EllipsisLabel* ellipsis_text_max_width(const QString& text, int max_width_px, QWidget* parent = nullptr);

}  // namespace ardvex::desktop
