// The action area at the end of every model row: what can be done with the
// model for one capability, decided from the installed set, the running
// download and a pending model switch, in that order. The decision is a
// plain value (tested as a table); the widget shows it and rebuilds its
// content only when the decision's kind or id changes.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "app/capability_kind.hpp"
#include "app/desktop_page.hpp"

class QHBoxLayout;

namespace ardvex::desktop {

struct Desktop;
struct ModelEntryView;
class UpdateFrame;

enum class RowActionKind : std::uint8_t {
  Soon,        // listed, not offered yet
  CantRun,     // does not fit this machine
  Install,     // the install button
  Progress,    // this model downloads: status chip and cancel
  Wait,        // another model downloads
  Companion,   // an installed add-on of another model
  Switching,   // the engine switches to this model
  StartChip,   // another switch runs: a plain, inert "Start"
  InUse,       // serves the capability: the pill that opens its page
  Start,       // installed, not in use: switch to it
};

struct RowAction {
  RowActionKind kind = RowActionKind::Soon;
  QString element_id;  // empty for chips without an id
  bool outlined = false;  // Start drawn as the neutral outlined button

  bool operator==(const RowAction&) const = default;
};

// The row tag ("more", "sub", "mine") keeps ids of the same model in
// different lists apart.
RowAction decide_row_action(std::string_view tag, CapabilityTab tab, const Desktop& desktop,
                            const ModelEntryView& entry);

// The tab's name in element ids and menu keys.
std::string_view capability_tab_name(CapabilityTab tab);

// The parts of the area that the Use action of tuned and imported rows
// shares: the neutral outlined button and the in-use pill.
QWidget* secondary_row_button(const QString& element_id, QWidget* parent = nullptr);
QWidget* in_use_pill(const QString& element_id, CapabilityTab tab, std::function<void()> on_click,
                     QWidget* parent = nullptr);

class RowActionArea : public QWidget {
  Q_OBJECT
 public:
  RowActionArea(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(std::string_view tag, CapabilityTab tab, const Desktop& desktop, const ModelEntryView& entry);

 private:
  void rebuild(const RowAction& action, CapabilityTab tab, const std::string& model_id);

  UpdateFrame& frame_;
  QHBoxLayout* row_;
  RowAction shown_;
  bool built_ = false;
  QWidget* progress_chip_ = nullptr;  // the status text of a running download
  QString language_;  // rebuilt when the language changes
};

}  // namespace ardvex::desktop
