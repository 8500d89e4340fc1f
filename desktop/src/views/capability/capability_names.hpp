// The fixed texts and marks of the six workspace tabs: the pill's id and
// icon, and the keys of the name, the page subtitle and the short blurb of
// the model line.
#pragma once

#include <array>
#include <string_view>

#include "app/desktop_page.hpp"

namespace ardvex::desktop {

struct CapabilityTabTexts {
  CapabilityTab tab;
  std::string_view pill_id;
  std::string_view icon;
  std::string_view name;
  std::string_view subtitle;
  std::string_view blurb;
  std::string_view slug;  // the tab's name in keyed ids ("transform-clear-<slug>")
};

inline constexpr std::array<CapabilityTabTexts, 6> kCapabilityTabTexts = {{
    {CapabilityTab::Translate, "cap-tab-translate", "globe", "cap.name.translate", "cap.subtitle.translate",
     "cap.blurb.translate", "translate"},
    {CapabilityTab::Asr, "cap-tab-asr", "file", "cap.name.asr", "cap.subtitle.asr", "cap.blurb.asr", "asr"},
    {CapabilityTab::Ocr, "cap-tab-ocr", "book-open", "cap.name.ocr", "cap.subtitle.ocr", "cap.blurb.ocr", "ocr"},
    {CapabilityTab::Chat, "cap-tab-chat", "bot", "cap.name.chat", "cap.subtitle.chat", "cap.blurb.chat", "chat"},
    {CapabilityTab::Search, "cap-tab-search", "search", "cap.name.search", "cap.subtitle.search",
     "cap.blurb.search", "search"},
    {CapabilityTab::Code, "cap-tab-code", "frame", "cap.name.code", "cap.subtitle.code", "cap.blurb.code", "code"},
}};

constexpr const CapabilityTabTexts& tab_texts(CapabilityTab tab) {
  const auto index = static_cast<std::size_t>(tab);
  return kCapabilityTabTexts[index < kCapabilityTabTexts.size() ? index : 0];
}

// Chat and code fill the card's height; the other tabs take their content's.
constexpr bool tab_fills_height(CapabilityTab tab) {
  return tab == CapabilityTab::Chat || tab == CapabilityTab::Code;
}

}  // namespace ardvex::desktop
