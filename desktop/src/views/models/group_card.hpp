// One card of the Discover list: a size group (one family and tier in its
// quantisations). The primary variant names the card; the variant the
// capability uses gives its facts and actions; the variant list unfolds on
// demand, or by itself while a search narrows it.
#pragma once

#include <string>

#include "app/capability_kind.hpp"
#include "ui/widgets/card_surface.hpp"
#include "views/models/model_groups.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace ardvex::desktop {

struct Desktop;
class UpdateFrame;
class KeyedRows;
class RowTitleLine;
class RowActionArea;
class RowMenu;

class GroupCard : public CardSurface {
  Q_OBJECT
 public:
  explicit GroupCard(UpdateFrame& frame, QWidget* parent = nullptr);
  // False when the search leaves no variant (the card is then hidden).
  bool render(const ModelGroup& group, CapabilityKind capability, const Desktop& desktop, const std::string& query);

 private:
  UpdateFrame& frame_;
  RowTitleLine* title_;
  QLabel* note_;
  QLabel* spec_;
  QLabel* fit_;
  QWidget* actions_;
  RowActionArea* action_;
  RowMenu* menu_;
  QPushButton* toggle_;
  KeyedRows* variants_;
};

}  // namespace ardvex::desktop
