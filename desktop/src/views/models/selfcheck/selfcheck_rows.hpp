// The rows of the download self-check: one engine check with its mark
// (○ not measured, ✓ passed, ✗ failed), label and message; and one drive
// with its choice mark, label, mount point and, when it is not online, why.
#pragma once

#include <QWidget>
#include <string_view>

#include "serve/library_queries.hpp"

class QLabel;

namespace ardvex::desktop {

class UpdateFrame;
class EllipsisLabel;

// The label key of a check id ("models.selfcheck.check_other" for unknown ids).
std::string_view selfcheck_check_label_key(std::string_view id);
// The status key of a drive that is not online.
std::string_view selfcheck_volume_status_key(std::string_view status);

class SelfCheckItemRow : public QWidget {
  Q_OBJECT
 public:
  explicit SelfCheckItemRow(QWidget* parent = nullptr);
  void render(const DownloadCheckItem& item);

 private:
  QLabel* mark_;
  QLabel* label_;
  QLabel* message_;
};

class SelfCheckVolumeRow : public QWidget {
  Q_OBJECT
 public:
  SelfCheckVolumeRow(UpdateFrame& frame, const std::string& volume_id, QWidget* parent = nullptr);
  void render(const VolumeRootView& volume, bool chosen);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  UpdateFrame& frame_;
  std::string volume_id_;
  bool pickable_ = false;
  QLabel* mark_;
  QLabel* label_;
  EllipsisLabel* mount_;
  QLabel* status_;
};

}  // namespace ardvex::desktop
