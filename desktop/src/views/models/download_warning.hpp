// The warning that a model does not fit this machine, shown when a download
// it asked for was stopped by the pre-download check: the check's message,
// "download anyway" and "cancel". The models page shows it for any model; a
// capability's model gate for its own model, where its download started.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "ui/widgets/status_dot_row.hpp"

class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
struct LibraryState;

class DownloadWarningRow : public StatusDotRowWidget {
  Q_OBJECT
 public:
  // The buttons are named `<id_prefix>-force` and `<id_prefix>-cancel`.
  DownloadWarningRow(UpdateFrame& frame, const QString& id_prefix, QWidget* parent = nullptr);
  // Shown while a download is blocked; only for `model_id` when it is
  // given. Whether it is shown.
  bool render(const LibraryState& library, const std::optional<std::string>& model_id = std::nullopt);

 private:
  QPushButton* force_;
  QPushButton* cancel_;
};

}  // namespace ardvex::desktop
