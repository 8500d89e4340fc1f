// The body of one capability workspace tab (translate, transcribe, OCR,
// chat, knowledge-base search, code). The capability page keeps one body per
// tab, built on the tab's first visit, and renders the current one. Each tab
// registers its body from its own source file:
//
//   const RegisterCapabilityTab kTranslateTab{{CapabilityTab::Translate, build_translate_tab}};
#pragma once

#include <QWidget>

#include "app/desktop.hpp"
#include "app/desktop_page.hpp"

namespace ardvex::desktop {

class UpdateFrame;

class CapabilityTabView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void render(const Desktop& desktop) = 0;
};

struct CapabilityTabRegistration {
  CapabilityTab tab;
  CapabilityTabView* (*create)(UpdateFrame& frame);
};

struct RegisterCapabilityTab {
  explicit RegisterCapabilityTab(const CapabilityTabRegistration& tab);
};

// The registration of `tab`, or null while no body is registered for it.
const CapabilityTabRegistration* find_capability_tab(CapabilityTab tab);

}  // namespace ardvex::desktop
