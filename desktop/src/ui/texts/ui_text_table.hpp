// The built-in UI text table, one .inc file per key family, sorted by key
// bytes at compile time so that a lookup is a binary search over constants.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "ui/ui_text.hpp"

namespace ardvex::desktop {

inline constexpr std::size_t kMinUiKeyLength = 6;
inline constexpr std::size_t kMaxUiKeyLength = 43;

namespace detail {
inline constexpr UiTextEntry kUiTextsAsWritten[] = {
#include "ui/texts/account.inc"
#include "ui/texts/app.inc"
#include "ui/texts/bench.inc"
#include "ui/texts/brand.inc"
#include "ui/texts/cap.inc"
#include "ui/texts/caps.inc"
#include "ui/texts/connect.inc"
#include "ui/texts/discover.inc"
#include "ui/texts/engine.inc"
#include "ui/texts/finetune.inc"
#include "ui/texts/kb.inc"
#include "ui/texts/login.inc"
#include "ui/texts/models.inc"
#include "ui/texts/nav.inc"
#include "ui/texts/search.inc"
#include "ui/texts/serve.inc"
#include "ui/texts/settings.inc"
#include "ui/texts/subtitle.inc"
#include "ui/texts/tag.inc"
#include "ui/texts/tray.inc"
#include "ui/texts/update.inc"
};
}  // namespace detail

inline constexpr auto kUiTextTable = [] {
  std::array<UiTextEntry, std::size(detail::kUiTextsAsWritten)> sorted{};
  std::copy(std::begin(detail::kUiTextsAsWritten), std::end(detail::kUiTextsAsWritten), sorted.begin());
  std::sort(sorted.begin(), sorted.end(),
            [](const UiTextEntry& a, const UiTextEntry& b) { return a.key < b.key; });
  return sorted;
}();

static_assert(std::adjacent_find(kUiTextTable.begin(), kUiTextTable.end(),
                                 [](const UiTextEntry& a, const UiTextEntry& b) { return a.key == b.key; }) ==
                  kUiTextTable.end(),
              "a UI text key occurs twice");

}  // namespace ardvex::desktop
