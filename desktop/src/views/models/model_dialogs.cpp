#include "views/models/model_dialogs.hpp"

#include "ui/widgets/overlay_host.hpp"
#include "views/models/import_panel/import_panel.hpp"
#include "views/models/params/params_panel.hpp"
#include "views/models/selfcheck/selfcheck_dialog.hpp"

namespace ardvex::desktop {

namespace {
OverlayOptions modal_layer() {
  OverlayOptions options;
  options.fill = true;
  return options;
}
}  // namespace

ModelDialogs::ModelDialogs(UpdateFrame& frame, OverlayHost& overlays) : frame_(frame), overlays_(overlays) {}

template <class View>
void ModelDialogs::drop(QPointer<View>& view) {
  if (!view) return;
  overlays_.close(view);
  view->deleteLater();
  view = nullptr;
}

void ModelDialogs::render(const Desktop& desktop) {
  const auto& panel = desktop.library.param_panel;
  if (params_ && (!panel || params_->model_id() != panel->model_id)) drop(params_);
  if (panel && !params_) {
    params_ = new ParamsPanelView(frame_, *panel);
    overlays_.open(params_, OverlayPriority::Dialog, modal_layer());
  }
  if (params_) params_->render(desktop);

  if (!desktop.imports.import_panel_open) drop(import_);
  if (desktop.imports.import_panel_open && !import_) {
    import_ = new ImportPanel(frame_);
    overlays_.open(import_, OverlayPriority::Dialog, modal_layer());
  }
  if (import_) import_->render(desktop);

  if (!desktop.library.download_check) drop(selfcheck_);
  if (desktop.library.download_check && !selfcheck_) {
    selfcheck_ = new SelfCheckDialog(frame_);
    overlays_.open(selfcheck_, OverlayPriority::Dialog, modal_layer());
  }
  if (selfcheck_) selfcheck_->render(desktop);
}

}  // namespace ardvex::desktop
