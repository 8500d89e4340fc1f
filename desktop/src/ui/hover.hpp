// Hover looks: a widget carries at most one, named in its "hover" property;
// the generated style sheet holds one ":hover" rule per look, with colours
// of the current theme. Setting a look replaces the previous one whole.
#pragma once

#include <QString>
#include <string_view>

class QWidget;

namespace ardvex::desktop {

enum class HoverLook {
  None,
  BorderAccent,
  BorderAccentStrong,
  BorderAccentDeep,
  BorderAccentLift,
  BorderWarning,
  TextInk,
  TextAccentStrong,
  TextAccentDeep,
  TextAccentPressed,
  TextWarning,
  InkOutline,
  WarningTint,
  AccentTint,
  BgAccent,
  BgPanel,
  BgCard,
  PanelTint,
  WashAccentText,
  Fade92,
  Fade82,
  Fade80,
};

std::string_view hover_look_name(HoverLook look);
// The declarations that the look's ":hover" rule sets, for the current theme.
QString hover_look_declarations(HoverLook look);
inline constexpr HoverLook kAllHoverLooks[] = {
    HoverLook::BorderAccent,
    HoverLook::BorderAccentStrong,
    HoverLook::BorderAccentDeep,
    HoverLook::BorderAccentLift,
    HoverLook::BorderWarning,
    HoverLook::TextInk,
    HoverLook::TextAccentStrong,
    HoverLook::TextAccentDeep,
    HoverLook::TextAccentPressed,
    HoverLook::TextWarning,
    HoverLook::InkOutline,
    HoverLook::WarningTint,
    HoverLook::AccentTint,
    HoverLook::BgAccent,
    HoverLook::BgPanel,
    HoverLook::BgCard,
    HoverLook::PanelTint,
    HoverLook::WashAccentText,
    HoverLook::Fade92,
    HoverLook::Fade82,
    HoverLook::Fade80,
};

void set_hover_look(QWidget* widget, HoverLook look);

// Sets a dynamic property that style rules select on and re-polishes the
// widget, only when the value changes.
void set_style_property(QWidget* widget, const char* name, const QString& value);

}  // namespace ardvex::desktop
