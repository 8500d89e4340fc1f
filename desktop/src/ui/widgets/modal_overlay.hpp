// A modal card over a dimming scrim that covers the whole window: the layer
// a panel or dialog opens on the overlay host (with `fill`). The card is
// centred, of a fixed width, and scrolls its content when the window is too
// short for it. A press on the scrim outside the card emits scrim_pressed();
// presses inside the card never reach the scrim or the page beneath.
#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace ardvex::desktop {

class CardSurface;

class ModalOverlay : public QWidget {
  Q_OBJECT
 public:
  ModalOverlay(const QString& scrim_id, const QString& card_id, int card_width, QWidget* parent = nullptr);
  // The card's column; the caller fills it.
  QVBoxLayout* body() const { return body_; }
  CardSurface* card() const { return card_; }
  // Fits the card to its content within the window; after content changes.
  void fit();

 Q_SIGNALS:
  void scrim_pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  CardSurface* card_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* body_;
  int card_width_;
};

}  // namespace ardvex::desktop
