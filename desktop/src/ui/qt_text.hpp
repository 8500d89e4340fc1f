// UI texts as Qt strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "ui/ui_text.hpp"

namespace ardvex::desktop {

inline QString to_qstring(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// The text of `key` in the current language.
inline QString tr_key(std::string_view key) {
  return to_qstring(translate_ui_key(key));
}
inline QString tr_key(std::string_view key, const UiTextArgs& args) {
  return to_qstring(translate_ui_key_with_args(key, args));
}
// A text for a button, menu item or action, where Qt reads "&" as the mark
// of a keyboard shortcut: each one is doubled so that it shows as itself
// ("Import & delete") and binds no Alt key.
inline QString control_text(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace ardvex::desktop
