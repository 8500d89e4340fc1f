// Qt's file dialog lists a file's type and date in the system's language
// and the locale of the environment, and its Chinese catalogue lacks the
// type names: this proxy puts both in the UI's language. Everything else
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
