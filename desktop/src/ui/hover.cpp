#include "ui/hover.hpp"

#include <QStyle>
#include <QVariant>
#include <QWidget>

#include "ui/palette.hpp"

namespace ardvex::desktop {

std::string_view hover_look_name(HoverLook look) {
  switch (look) {
    case HoverLook::None:
      return "";
    case HoverLook::BorderAccent:
      return "border_accent";
    case HoverLook::BorderAccentStrong:
      return "border_accent_strong";
    case HoverLook::BorderAccentDeep:
      return "border_accent_deep";
    case HoverLook::BorderAccentLift:
      return "border_accent_lift";
    case HoverLook::BorderWarning:
      return "border_warning";
    case HoverLook::TextInk:
      return "text_ink";
    case HoverLook::TextAccentStrong:
      return "text_accent_strong";
    case HoverLook::TextAccentDeep:
      return "text_accent_deep";
    case HoverLook::TextAccentPressed:
      return "text_accent_pressed";
    case HoverLook::TextWarning:
      return "text_warning";
    case HoverLook::InkOutline:
      return "ink_outline";
    case HoverLook::WarningTint:
      return "warning_tint";
    case HoverLook::AccentTint:
      return "accent_tint";
    case HoverLook::BgAccent:
      return "bg_accent";
    case HoverLook::BgPanel:
      return "bg_panel";
    case HoverLook::BgCard:
      return "bg_card";
    case HoverLook::PanelTint:
      return "panel_tint";
    case HoverLook::WashAccentText:
      return "wash_accent_text";
    case HoverLook::Fade92:
      return "fade_92";
    case HoverLook::Fade82:
      return "fade_82";
    case HoverLook::Fade80:
      return "fade_80";
  }
  return "";
}

namespace {
QString border(const ColorPair& c) {
  return QStringLiteral("border-color: %1;").arg(css(c));
}
QString text(const ColorPair& c) {
  return QStringLiteral("color: %1;").arg(css(c));
}
QString background(const ColorPair& c) {
  return QStringLiteral("background: %1;").arg(css(c));
}
// Style sheets have no widget opacity: a fade dims the accent fill and the
// text it carries, which is what the faded primary button looks like.
QString fade(double opacity) {
  Rgba on = role::on_accent.pick();
  on.alpha = static_cast<uint8_t>(opacity * 255.0 + 0.5);
  return QStringLiteral("background: %1; color: %2;")
      .arg(css(fill::accent_gradient_fill(), opacity), css(on));
}
}  // namespace

QString hover_look_declarations(HoverLook look) {
  switch (look) {
    case HoverLook::None:
      return {};
    case HoverLook::BorderAccent:
      return border(role::accent_soft);
    case HoverLook::BorderAccentStrong:
      return border(role::accent);
    case HoverLook::BorderAccentDeep:
      return border(role::accent_deep);
    case HoverLook::BorderAccentLift:
      return border(role::accent_soft);
    case HoverLook::BorderWarning:
      return border(role::warning);
    case HoverLook::TextInk:
      return text(role::ink);
    case HoverLook::TextAccentStrong:
      return text(role::accent);
    case HoverLook::TextAccentDeep:
      return text(role::accent_deep);
    case HoverLook::TextAccentPressed:
      return text(role::accent_pressed);
    case HoverLook::TextWarning:
      return text(role::warning);
    case HoverLook::InkOutline:
      return border(role::ink) + text(role::ink);
    case HoverLook::WarningTint:
      return border(role::warning) + text(role::warning);
    case HoverLook::AccentTint:
      return border(role::accent_soft) + text(role::accent);
    case HoverLook::BgAccent:
      return background(role::accent_soft);
    case HoverLook::BgPanel:
      return background(role::panel_bg);
    case HoverLook::BgCard:
      return background(role::card_bg);
    case HoverLook::PanelTint:
      return background(role::panel_bg) + text(role::ink);
    case HoverLook::WashAccentText:
      return background(role::hover_wash) + text(role::accent_soft);
    case HoverLook::Fade92:
      return fade(0.92);
    case HoverLook::Fade82:
      return fade(0.82);
    case HoverLook::Fade80:
      return fade(0.80);
  }
  return {};
}

void set_style_property(QWidget* widget, const char* name, const QString& value) {
  if (widget->property(name).toString() == value && widget->property(name).isValid()) return;
  widget->setProperty(name, value);
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

void set_hover_look(QWidget* widget, HoverLook look) {
  set_style_property(
      widget, "hover",
      QString::fromUtf8(hover_look_name(look).data(), static_cast<qsizetype>(hover_look_name(look).size())));
}

}  // namespace ardvex::desktop
