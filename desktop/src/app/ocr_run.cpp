#include "app/ocr_run.hpp"

#include <QPointer>

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/capability_workspace.hpp"
#include "app/check_helpers.hpp"
#include "app/file_filters.hpp"
#include "app/model_routing.hpp"
#include "app/model_switch.hpp"
#include "app/ocr_handlers.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/history_recorders.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

void schedule_tick(Frame& frame, std::uint64_t generation) {
  QPointer<UpdateFrame> weak(&frame.owner());
  frame.host().start_timer(kOcrTickInterval, [weak, generation] {
    post_to_frame(weak, [generation](Frame& f) {
      if (tick_ocr_elapsed(f, generation)) schedule_tick(f, generation);
    });
  });
}

void on_image_picked(Frame& frame, std::uint64_t generation, const std::string& model,
                     const DialogChoice& choice) {
  if (choice.empty()) return abandon_ocr_pick(frame);
  const std::filesystem::path path = choice.front();
  if (!is_image_file_path(path)) return refuse_ocr_file(frame, path);
  if (!begin_ocr_run(frame, generation, path)) return;
  const std::shared_ptr<std::atomic<bool>> stop = frame.state().workspace.ocr_stop.arm();
  UploadTarget target{frame.state().engine.engine_port, stop.get(),
                      engine_request_refusal_notice(frame.state().engine)};
  run_in_background(
      frame.owner(),
      [path, model, target] { return ocr_file(path, model, target); },
      [generation, path, model](Frame& f, std::expected<OcrReply, std::string> reply) {
        const auto markdown = finish_ocr_run(f, generation, reply);
        if (!markdown || trim_unicode_ws(*markdown).empty()) return;
        f.owner().work().start_query([path, model, markdown = *markdown] {
          append_desktop_history_record("ocr", "image", "markdown", model, path, markdown);
        });
      });
}

}  // namespace

void start_ocr(Frame& frame) {
  Desktop& d = frame.state();
  if (d.workspace.ocr_busy) return;
  if (!capability_has_model(d, CapabilityKind::Ocr)) {
    open_model_gate(d, CapabilityKind::Ocr);
    frame.rerender();
    return;
  }
  d.workspace.ocr_busy = true;
  start_sched_poll(frame);
  d.workspace.ocr_started_at.reset();
  const std::uint64_t generation = ++d.workspace.ocr_generation;
  frame.rerender();
  schedule_tick(frame, generation);
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFile;
  request.title = dialog_title("cap.ocr.btn");
  request.filter = file_dialog_filter(PickedFileKind::Image);
  request_dialog(frame, request,
                 [generation, model = model_for_capability(d, CapabilityKind::Ocr)](
                     Frame& f, DialogChoice choice) { on_image_picked(f, generation, model, choice); });
}

}  // namespace ardvex::desktop
