// The overlay layers above the page stack: the root view's scrims at
// priority 8, page popups at 10, panels and dialogs at 20. A layer of a
// higher priority is drawn above every lower one; within a priority the
// later layer is on top. Layers are children of the surface the host
// covers, so a click outside every layer reaches the page as usual.
//
// Click-away: a layer opened with `dismiss_on_click_away` closes on a press
// anywhere outside it, and that press still reaches the control beneath (one
// click both closes a popup and presses the button under the pointer). A
// modal layer gets a scrim under it that swallows presses and closes
// nothing. Escape closes the topmost layer that closes on click-away.
//
// Focus: a layer remembers the control that had the focus when it opened
// (for a layer opened from another layer, that layer's opener), and hands
// the focus back to it when it closes while the focus is inside it, rather
// than letting Qt pass it to the next control in the tab chain.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace ardvex::desktop {

enum class OverlayPriority : int { Scrim = 8, Popup = 10, Dialog = 20 };

struct OverlayOptions {
  bool dismiss_on_click_away = false;
  // A full-surface scrim under the layer that swallows presses.
  bool modal = false;
  // The scrim's objectName, so that tests and shots can find it.
  QString scrim_name;
  // Centred on the surface (dialogs); otherwise the caller's geometry.
  bool centred = false;
  // Covers the whole surface (a layer that draws its own scrim).
  bool fill = false;
  std::function<void()> on_dismiss;  // after a click-away or Escape close
  // The control that opened the layer: a press on it is no click-away, so
  // that the control itself can close the layer (a menu's trigger).
  QPointer<QWidget> trigger;
};

class OverlayHost : public QObject {
  Q_OBJECT
 public:
  explicit OverlayHost(QWidget* surface);
  ~OverlayHost() override;

  // Shows `layer` (reparented to the surface) at `priority`.
  void open(QWidget* layer, OverlayPriority priority, OverlayOptions options = {});
  // Hides and forgets `layer`; the caller keeps or deletes it.
  void close(QWidget* layer);
  bool is_open(const QWidget* layer) const;
  // The layers bottom to top.
  QList<QWidget*> layers() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Layer {
    QPointer<QWidget> widget;
    QPointer<QWidget> scrim;
    OverlayPriority priority;
    OverlayOptions options;
    QPointer<QWidget> opener;
  };
  QWidget* opener_outside_layers() const;
  void give_focus_back(const Layer& layer);
  void restack();
  void place(Layer& layer);
  void dismiss(qsizetype index);

  QWidget* surface_;
  QList<Layer> layers_;
};

}  // namespace ardvex::desktop
