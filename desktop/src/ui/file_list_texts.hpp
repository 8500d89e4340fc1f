// Qt's file dialog lists a file's size, type and date in the locale of the
// environment, and its Chinese catalogue lacks the type names: this proxy
// puts all three in the UI's language. Everything else
// passes through unchanged.
#pragma once

#include <QIdentityProxyModel>

namespace ardvex::desktop {

class FileListTexts : public QIdentityProxyModel {
  Q_OBJECT
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace ardvex::desktop
