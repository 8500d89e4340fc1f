#include "ui/file_list_texts.hpp"

#include <QFileSystemModel>
#include <QLocale>

#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

// The columns of QFileSystemModel.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

QLocale ui_locale() {
  return UI_LANG_ENGLISH.load() ? QLocale(QLocale::English, QLocale::UnitedStates)
                                : QLocale(QLocale::Chinese, QLocale::China);
}

}  // namespace

QVariant FileListTexts::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (!files || role != Qt::DisplayRole || index.column() < kSizeColumn || index.column() > kDateColumn)
    return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  if (index.column() == kSizeColumn)
    return info.isDir() ? QString() : ui_locale().formattedDataSize(files->size(source));
  if (index.column() == kDateColumn) return ui_locale().toString(files->lastModified(source), QLocale::ShortFormat);
  // Drives and other entries Qt names itself keep their names.
  if (info.isRoot()) return QIdentityProxyModel::data(index, role);
  if (info.isDir()) return tr_key("app.file_type.folder");
  if (info.suffix().isEmpty()) return tr_key("app.file_type.file");
  return tr_key("app.file_type.suffix", {{"suffix", info.suffix().toStdString()}});
}

}  // namespace ardvex::desktop
