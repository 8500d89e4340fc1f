// Qt's own texts (file dialogs, message boxes, the text fields' context
// menus) in the UI language: the application holds at most one Qt
// translator, replaced when the language changes.
#pragma once

#include <string_view>

class QCoreApplication;

namespace ardvex::desktop {

// English needs none; Chinese loads Qt's zh_CN catalogue from Qt's
// translations folder. False when a catalogue was wanted but not found
// (Qt then speaks English, as without one).
bool install_qt_translations(QCoreApplication& app, std::string_view lang);

}  // namespace ardvex::desktop
