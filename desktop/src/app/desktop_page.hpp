// The page the root view shows. Capability pages carry their workspace tab;
// two pages are equal when their kinds are and, for Capability, their tabs.
#pragma once

#include <cstdint>

namespace ardvex::desktop {

enum class CapabilityTab : uint8_t { Translate = 0, Asr = 1, Ocr = 2, Chat = 3, Search = 4, Code = 5 };

enum class PageKind : uint8_t {
  Engine,
  Capabilities,
  Capability,
  Models,
  Finetune,
  Integrations,
  Account,
  Settings
};

struct DesktopPage {
  PageKind kind = PageKind::Engine;
  CapabilityTab tab = CapabilityTab::Translate;  // only meaningful for Capability

  static constexpr DesktopPage of(PageKind kind) { return {kind, CapabilityTab::Translate}; }
  static constexpr DesktopPage capability(CapabilityTab tab) { return {PageKind::Capability, tab}; }

  friend constexpr bool operator==(const DesktopPage& a, const DesktopPage& b) {
    return a.kind == b.kind && (a.kind != PageKind::Capability || a.tab == b.tab);
  }
};

// The page whose navigation entry is highlighted: every capability workspace
// counts as the capabilities overview.
constexpr DesktopPage navigation_page(DesktopPage page) {
  return page.kind == PageKind::Capability ? DesktopPage::of(PageKind::Capabilities) : page;
}

}  // namespace ardvex::desktop
