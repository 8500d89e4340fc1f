#include "views/page_registry.hpp"

#include "views/header_page.hpp"
#include "views/settings_page.hpp"

namespace ardvex::desktop {

namespace {

HeaderKeys capability_keys(const Desktop& desktop) {
  switch (desktop.page.tab) {
    case CapabilityTab::Translate:
      return {"cap.name.translate", "cap.subtitle.translate"};
    case CapabilityTab::Asr:
      return {"cap.name.asr", "cap.subtitle.asr"};
    case CapabilityTab::Ocr:
      return {"cap.name.ocr", "cap.subtitle.ocr"};
    case CapabilityTab::Chat:
      return {"cap.name.chat", "cap.subtitle.chat"};
    case CapabilityTab::Search:
      return {"cap.name.search", "cap.subtitle.search"};
    case CapabilityTab::Code:
      return {"cap.name.code", "cap.subtitle.code"};
  }
  return {"cap.name.translate", "cap.subtitle.translate"};
}

HeaderPage* header_page(std::string_view title, std::string_view subtitle) {
  return new HeaderPage([title, subtitle](const Desktop&) { return HeaderKeys{title, subtitle}; });
}

}  // namespace

PageView* create_page_view(PageKind kind, UpdateFrame& frame) {
  switch (kind) {
    case PageKind::Engine:
      return header_page("engine.title", "engine.subtitle");
    case PageKind::Capabilities:
      return header_page("caps.title", "caps.subtitle");
    case PageKind::Capability:
      return new HeaderPage(capability_keys);
    case PageKind::Models:
      return header_page("models.title", "models.subtitle");
    case PageKind::Finetune:
      return header_page("finetune.title", "finetune.subtitle");
    case PageKind::Integrations:
      return header_page("connect.title", "connect.subtitle");
    case PageKind::Account:
      return header_page("account.title", "account.subtitle");
    case PageKind::Settings:
      return new SettingsPage(frame);
  }
  return header_page("engine.title", "engine.subtitle");
}

}  // namespace ardvex::desktop
