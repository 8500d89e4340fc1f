// Box shadows drawn under a widget by a sibling that follows it: each
// layer (offset, blur, spread, colour; the CSS meaning) is painted from a
// nine-slice pixmap that is blurred once per layer and theme and cached, so
// a change inside the widget repaints a few pixmap pieces instead of
// re-running a blur over the whole widget as a QGraphicsEffect does.
// QGraphicsEffect stays for one-off glows (apply_shadow).
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "ui/palette.hpp"

namespace ardvex::desktop {

using ShadowLayers = std::vector<Shadow>;

// Where the shadow is painted: in the target's parent, or in the nearest
// ancestor that paints itself, through plain containers that paint nothing
// (a row of buttons just as tall as they are would cut a glow to a
// rectangle).
enum class ShadowHost { Parent, PastPlainContainers };

class BoxShadow : public QWidget {
  Q_OBJECT
 public:
  // Paints under `target` (whose corners have `radius_px`) from now on and
  // is deleted with it.
  BoxShadow(QWidget* target, int radius_px, ShadowHost host = ShadowHost::Parent);
  // Replaces the layers; equal layers change nothing.
  void set_layers(ShadowLayers layers);
  const ShadowLayers& layers() const { return layers_; }
  // Repaints when the theme changed the picked colours.
  void render_theme();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  // The widget to paint in, and the target's ancestor (or the target) that
  // is its child: the shadow is stacked under that one.
  QWidget* host_for_target() const;
  QWidget* child_of_host(QWidget* host) const;
  // Watches the target and the containers between it and the host.
  void watch_chain(QWidget* host);
  QRect target_box() const;    // the target's rect in the host's coordinates
  QRect painted_area() const;  // in the host's coordinates

  QPointer<QWidget> target_;
  int radius_px_;
  ShadowHost host_kind_;
  std::vector<QPointer<QWidget>> watched_;
  ShadowLayers layers_;
  bool painted_light_ = true;
};

// The shadow's image for a box of `size`: exposed for tests and the bench.
QImage render_box_shadow(QSize size, int radius_px, const Shadow& layer);

// `medium_shadow`: two black layers at alpha 0.1.
ShadowLayers medium_shadow();

}  // namespace ardvex::desktop
