#include "views/capability/capability_popup.hpp"

#include <QPointer>
#include <QWidget>

#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "views/root_view.hpp"

namespace ardvex::desktop {

QWidget* show_capability_popup(QWidget* owner, QWidget* layer, bool open, UpdateFrame& frame) {
  OverlayHost* host = overlay_host_of(owner);
  if (!host) return nullptr;
  if (!open) {
    if (host->is_open(layer)) host->close(layer);
    return nullptr;
  }
  if (!host->is_open(layer)) {
    QPointer<UpdateFrame> weak(&frame);
    host->open(layer, OverlayPriority::Popup,
               OverlayOptions{.dismiss_on_click_away = true, .on_dismiss = [weak] {
                                if (weak) weak->update(dismiss_capability_popups);
                              }});
  }
  layer->raise();
  return layer->parentWidget();
}

}  // namespace ardvex::desktop
