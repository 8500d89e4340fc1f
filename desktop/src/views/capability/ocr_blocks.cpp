#include "views/capability/ocr_blocks.hpp"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "views/capability/simple_html_table.hpp"

namespace ardvex::desktop {
namespace {

QString ocr_block_rules() {
  return QStringLiteral(
             "*[ui=\"ocr-text\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"ocr-table\"] { font-size: %1px; color: %2; background: %3; border: 1px solid %4; "
             "border-radius: 8px; }\n")
      .arg(kTextSm)
      .arg(css(role::ink), css(role::card_bg), css(role::line));
}
const RegisterStyleFragment kOcrBlockStyle{StyleRank::Page, "ocr-blocks", ocr_block_rules};

QLabel* text_block(const std::string& text) {
  auto* label = new QLabel(to_qstring(text));
  set_style_property(label, "ui", QStringLiteral("ocr-text"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Cell borders for the table: the engine's HTML carries none.
QString table_sheet() {
  return QStringLiteral("table { border-collapse: collapse; } td { padding: 4px 8px; border: 1px solid %1; }")
      .arg(to_qcolor(role::group_label.pick()).name());
}

}  // namespace

OcrTableView::OcrTableView(const QString& html, QWidget* parent) : QTextBrowser(parent) {
  set_style_property(this, "ui", QStringLiteral("ocr-table"));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDefaultStyleSheet(table_sheet());
  setHtml(html);
  fit_height();
}

QVariant OcrTableView::loadResource(int, const QUrl&) {
  return {};
}

void OcrTableView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  fit_height();
}

void OcrTableView::fit_height() {
  document()->setTextWidth(viewport()->width());
  const int frame = 2 * frameWidth();
  const int scroll = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
  const int height = static_cast<int>(std::ceil(document()->size().height())) + frame + scroll;
  if (this->height() != height) setFixedHeight(height);
}

OcrBlockList::OcrBlockList(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("ocr-blocks"));
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(kRemPx * 3 / 4);
}

void OcrBlockList::render(std::span<const OcrSegment> blocks) {
  if (std::equal(blocks.begin(), blocks.end(), shown_.begin(), shown_.end())) return;
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const OcrSegment& block = blocks[i];
    if (block.kind == OcrSegment::Kind::Table && is_simple_html_table(block.body)) {
      auto* table = new OcrTableView(to_qstring(block.body));
      table->setObjectName(QStringLiteral("ocr-table-%1").arg(i));
      column_->addWidget(table);
    } else {
      column_->addWidget(text_block(block.body));
    }
  }
  shown_.assign(blocks.begin(), blocks.end());
}

}  // namespace ardvex::desktop
