// The model dialogs over every page: the parameter panel, the import panel
// and the download self-check, each a modal layer of the root view's
// overlay host that exists while its state field is set. A panel is built
// when it opens (so are its text inputs) and deleted when it closes; the
// parameter panel is rebuilt when it opens for another model.
#pragma once

#include <QPointer>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class UpdateFrame;
class OverlayHost;
class ParamsPanelView;
class ImportPanel;
class SelfCheckDialog;

class ModelDialogs {
 public:
  ModelDialogs(UpdateFrame& frame, OverlayHost& overlays);
  void render(const Desktop& desktop);

 private:
  template <class View>
  void drop(QPointer<View>& view);

  UpdateFrame& frame_;
  OverlayHost& overlays_;
  QPointer<ParamsPanelView> params_;
  QPointer<ImportPanel> import_;
  QPointer<SelfCheckDialog> selfcheck_;
};

}  // namespace ardvex::desktop
