// The pager under the two lists of the models page: First, Prev, a short
// run of page numbers with gaps, Next, Last. Paging only picks another
// slice of a list the state already holds.
#pragma once

#include <QWidget>
#include <cstdint>

#include "app/models_page_actions.hpp"

class QHBoxLayout;

namespace ardvex::desktop {

class UpdateFrame;

class Pager : public QWidget {
  Q_OBJECT
 public:
  Pager(UpdateFrame& frame, ModelsList list, QWidget* parent = nullptr);
  // `page` is the shown page (below `pages`); rebuilt only on a change.
  void set(std::uint64_t page, std::uint64_t pages);

 private:
  UpdateFrame& frame_;
  ModelsList list_;
  QHBoxLayout* row_;
  std::uint64_t page_ = 0;
  std::uint64_t pages_ = 0;
  bool english_ = false;
};

}  // namespace ardvex::desktop
