// The connect page: the two local endpoints other applications point at,
// each with a copy button, the API key row (masked own key, show/hide,
// generate or restore, copy) with its notice, and the closing hint.
#pragma once

#include "views/header_page.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ardvex::desktop {

class CardSurface;
class EllipsisLabel;
class StatusDotRowWidget;
class UpdateFrame;

class ConnectPage : public HeaderPage {
  Q_OBJECT
 public:
  explicit ConnectPage(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop) override;

 private:
  struct EndpointRow {
    QLabel* label;
    EllipsisLabel* address;
    QLabel* sub_label;
    QPushButton* copy;
  };
  EndpointRow add_endpoint_row(QVBoxLayout* column, const QString& copy_id);

  UpdateFrame& frame_;
  CardSurface* card_;
  QLabel* endpoint_title_;
  EndpointRow openai_;
  EndpointRow anthropic_;
  QLabel* key_label_;
  EllipsisLabel* key_text_;
  QPushButton* reveal_;
  QLabel* key_caption_;
  QLabel* working_;
  QPushButton* generate_;
  QPushButton* restore_;
  QPushButton* copy_key_;
  StatusDotRowWidget* notice_;
  QLabel* hint_;
};

}  // namespace ardvex::desktop
