#include "ui/widgets/page_header.hpp"

#include <QVBoxLayout>

#include "ui/widgets/ellipsis_label.hpp"

namespace ardvex::desktop {

PageHeaderBlock::PageHeaderBlock(QWidget* parent)
    : QWidget(parent),
      title_(new EllipsisLabel(EllipsisBox::FullWidth)),
      subtitle_(new EllipsisLabel(EllipsisBox::FullWidth)) {
  title_->setProperty("ui", QStringLiteral("page-title"));
  subtitle_->setProperty("ui", QStringLiteral("page-subtitle"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  column->addWidget(title_);
  column->addWidget(subtitle_);
  setMinimumWidth(0);
}

void PageHeaderBlock::set(const QString& title, const QString& subtitle) {
  title_->set_full_text(title);
  subtitle_->set_full_text(subtitle);
}

}  // namespace ardvex::desktop
