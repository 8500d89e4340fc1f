#include "ui/widgets/growing_text_edit.hpp"

#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

namespace ardvex::desktop {

GrowingTextEdit::GrowingTextEdit(int min_rows, int max_rows, QWidget* parent)
    : QPlainTextEdit(parent), min_rows_(min_rows), max_rows_(std::max(min_rows, max_rows)) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextEdit::fit_height);
  // Rewrapping at a new width changes the rows without a text change.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &GrowingTextEdit::fit_height);
  fit_height();
}

void GrowingTextEdit::set_fills_height(bool fills) {
  if (fills_height_ == fills) return;
  fills_height_ = fills;
  setSizePolicy(QSizePolicy::Expanding, fills ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  fit_height();
}

int GrowingTextEdit::shown_rows() const {
  // Wrapped lines count: a long paragraph takes as many rows as it shows.
  // The layout wraps lazily: when the text changes, a pasted block may not
  // be wrapped until it is painted, so each block is laid out here;
  // counting stops at the limit, which keeps a long text cheap.
  const auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
  int rows = 0;
  for (QTextBlock block = document()->firstBlock(); block.isValid() && rows < max_rows_; block = block.next()) {
    if (layout) layout->ensureBlockLayout(block);
    rows += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  return std::clamp(rows, min_rows_, max_rows_);
}

void GrowingTextEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    Q_EMIT submitted();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fit_height();
}

void GrowingTextEdit::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_height();
}

void GrowingTextEdit::fit_height() {
  const int line = fontMetrics().lineSpacing();
  // Everything around the text area: frame, margins and a style sheet's
  // padding, as the widget lays itself out now.
  // Before the first layout the viewport's height means nothing yet.
  const int laid_out = this->height() - viewport()->height();
  const int chrome = laid_out >= 0 && laid_out <= 4 * line ? laid_out
                                                           : contentsMargins().top() + contentsMargins().bottom();
  const int frame = chrome + static_cast<int>(2 * document()->documentMargin());
  const int rows = shown_rows();
  // Below the limit every line shows: a scroll bar would only take room.
  setVerticalScrollBarPolicy(rows < max_rows_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  const int height = rows * line + frame;
  if (fills_height_) {
    if (minimumHeight() != height || maximumHeight() != QWIDGETSIZE_MAX) {
      setMinimumHeight(height);
      setMaximumHeight(QWIDGETSIZE_MAX);
    }
  } else if (this->height() != height || minimumHeight() != height) {
    setFixedHeight(height);
  }
}

}  // namespace ardvex::desktop
