// The capability workspace: one page for the six tabs. A header, the strip
// of tab pills, and one card: the capability's name and model line, the
// engine notices, the model gate, a failed model switch and the body of the
// shown tab. Tab bodies are built on their first visit and kept; a render
// touches only the frame and the shown body.
#pragma once

#include <array>

#include "views/page_view.hpp"

class QLabel;
class QVBoxLayout;

namespace ardvex::desktop {

class UpdateFrame;
class PageHeaderBlock;
class TabChip;
class CardSurface;
class EllipsisLabel;
class PillBadge;
class EngineNotices;
class CpuSlowHint;
class ModelGate;
class SwitchErrorNotice;
class ChipButton;
class CapabilityTabView;

class CapabilityPage : public PageView {
  Q_OBJECT
 public:
  explicit CapabilityPage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

  // The body of `tab`, or null before its first visit or while no body is
  // registered for it.
  CapabilityTabView* tab_view(CapabilityTab tab) const;

 private:
  struct TabBody {
    QWidget* holder = nullptr;
    CapabilityTabView* view = nullptr;
    ChipButton* clear = nullptr;
  };
  TabBody& body_for(CapabilityTab tab);
  void render_header(const Desktop& desktop, CapabilityTab tab);

  UpdateFrame& frame_;
  QVBoxLayout* column_;
  PageHeaderBlock* header_;
  std::array<TabChip*, 6> pills_{};
  CardSurface* card_;
  QLabel* icon_tile_;
  EllipsisLabel* name_;
  EllipsisLabel* model_line_;
  PillBadge* badge_;
  EngineNotices* engine_notices_;
  CpuSlowHint* cpu_hint_;
  ModelGate* gate_;
  QWidget* gate_holder_;
  QWidget* notice_area_;
  SwitchErrorNotice* switch_error_;
  QVBoxLayout* bodies_;
  std::array<TabBody, 6> tabs_{};
  QWidget* shown_ = nullptr;
  bool light_icon_ = true;
  int icon_tab_ = -1;
};

}  // namespace ardvex::desktop
