// Small pieces shared by the catalog cards and the My models rows: the
// copy-id button, the tier or frontier badge, the size line (quant, size,
// memory), the fit badge, the title line and the three-slot action column.
// Each updates in place from its inputs and keeps nothing else.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "serve/catalog_queries.hpp"

class QHBoxLayout;

namespace ardvex::desktop {

class UpdateFrame;
class PillBadge;
class EllipsisLabel;

// The copy key of a button: "<prefix>-<model id>".
std::string copy_key(std::string_view prefix, std::string_view model_id);

// The size line's text: quant (or params), size, minimum memory.
QString model_spec_text(const ModelEntryView& entry);

class CopyIdButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CopyIdButton(UpdateFrame& frame, QWidget* parent = nullptr);
  void set(std::string_view prefix, const std::string& model_id, const std::optional<std::string>& copied_key);

 private:
  UpdateFrame& frame_;
  std::string key_;
  std::string model_id_;
  EllipsisLabel* id_;
  QLabel* mark_;
};

// Frontier first, else the memory tier; hidden when neither applies.
void set_tier_badge(PillBadge* badge, bool frontier, bool experimental, std::uint8_t memory_tier,
                    const QString& element_id);

// "⚠ May be slow here" / "⚠ May not run here"; hidden for other levels.
void set_fit_badge(QLabel* badge, FitLevel level);

// The title line: name, badge, copy-id button, then a spacer that pushes
// what follows to the right.
class RowTitleLine : public QWidget {
  Q_OBJECT
 public:
  explicit RowTitleLine(UpdateFrame& frame, QWidget* parent = nullptr);
  QLabel* name() const { return name_; }
  PillBadge* badge() const { return badge_; }
  CopyIdButton* copy_button() const { return copy_; }
  QHBoxLayout* row() const { return row_; }

 private:
  QHBoxLayout* row_;
  QLabel* name_;
  PillBadge* badge_;
  CopyIdButton* copy_;
};

// The action column: the action (at least 104 px, end-aligned), the menu
// (34 px) and an extra slot (22 px) that stays when empty.
class RowActionSlots : public QWidget {
  Q_OBJECT
 public:
  explicit RowActionSlots(QWidget* action, QWidget* menu, QWidget* extra = nullptr, QWidget* parent = nullptr);
};

}  // namespace ardvex::desktop
