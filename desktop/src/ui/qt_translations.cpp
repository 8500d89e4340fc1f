#include "ui/qt_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ardvex::desktop {
namespace {
constexpr const char* kTranslatorName = "lumeri-qt-translator";
}  // namespace

bool install_qt_translations(QCoreApplication& app, std::string_view lang) {
  // The translator lives as the application's child: found again by name,
  // so no pointer outlives it.
  if (auto* previous = app.findChild<QTranslator*>(QString::fromLatin1(kTranslatorName), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(previous);
    delete previous;
  }
  if (lang == "en") return true;
  auto* translator = new QTranslator(&app);
  translator->setObjectName(QString::fromLatin1(kTranslatorName));
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

}  // namespace ardvex::desktop
