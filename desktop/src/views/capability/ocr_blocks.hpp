// The blocks of an OCR result: text as plain, wrapping, selectable labels;
// a table that passes is_simple_html_table in a rich-text view that loads
// nothing and follows no link. A table that fails shows its HTML as text.
#pragma once

#include <QTextBrowser>
#include <span>

#include "common/ocr_segment.hpp"

class QVBoxLayout;

namespace ardvex::desktop {

class OcrTableView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit OcrTableView(const QString& html, QWidget* parent = nullptr);
  // Nothing outside the table's own text is ever loaded.
  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_height();
};

class OcrBlockList : public QWidget {
  Q_OBJECT
 public:
  explicit OcrBlockList(QWidget* parent = nullptr);
  void render(std::span<const OcrSegment> blocks);

 private:
  QVBoxLayout* column_;
  std::vector<OcrSegment> shown_;
};

}  // namespace ardvex::desktop
