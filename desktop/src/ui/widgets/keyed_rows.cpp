#include "ui/widgets/keyed_rows.hpp"

#include <QSet>
#include <QVBoxLayout>

namespace ardvex::desktop {

KeyedRows::KeyedRows(MakeRow make_row, QWidget* parent)
    : QWidget(parent), make_row_(std::move(make_row)), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
}

void KeyedRows::set_spacing(int px) {
  column_->setSpacing(px);
}

int KeyedRows::set_keys(const QStringList& ids) {
  if (ids == keys_) return 0;
  const QSet<QString> wanted(ids.begin(), ids.end());
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    column_->removeWidget(it.value());
    it.value()->deleteLater();
    it = rows_.erase(it);
  }
  int built = 0;
  for (int i = 0; i < ids.size(); ++i) {
    QWidget* w = rows_.value(ids[i]);
    if (!w) {
      w = make_row_(ids[i]);
      rows_.insert(ids[i], w);
      ++built;
    }
    if (column_->indexOf(w) != i) {
      column_->removeWidget(w);
      column_->insertWidget(i, w);
    }
    // Shown now, not at the next turn of the event loop, so that a caller
    // sizing the column right after sees the new rows.
    if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
  }
  keys_ = ids;
  return built;
}

}  // namespace ardvex::desktop
