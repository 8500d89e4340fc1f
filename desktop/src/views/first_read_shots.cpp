// Screenshot rows of a desktop whose `ardvex` is slow to answer or fails:
// My models, a chat's gate and the Engine page while the first reads are
// still out, and the Engine page beside a program that exits with an error
// of its own, before and after Start.
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

void first_read_pending(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models_first_read_pending = true;
  frame.state().engine.configured_port_unread = true;
}

void mine_reading_shot(Frame& frame) {
  first_read_pending(frame);
  frame.state().library.models_view_discover = false;
}

void chat_gate_reading_shot(Frame& frame) {
  first_read_pending(frame);
  frame.state().library.model_gate_capability = CapabilityKind::Chat;
  frame.state().workspace.chat_input = "hi";
}

std::string failing_program_words() {
  return UI_LANG_ENGLISH.load() ? "cannot read the configuration folder /srv/ardvex: permission denied"
                                : "配置目录 /srv/ardvex 不可读：权限不够";
}

void status_failing_program_shot(Frame& frame) {
  signed_in_shot(frame);
  EngineState& engine = frame.state().engine;
  engine.status_known = true;
  engine.configured_port_unread = true;
  engine.status_problem = UiNotice::with_detail("engine.err.status_failed", failing_program_words());
}

// Start asked the program again and got the same words: said once.
void start_failing_program_shot(Frame& frame) {
  status_failing_program_shot(frame);
  frame.state().engine.start_error = frame.state().engine.status_problem;
}

const RegisterShots kFirstReadShots{{
    {.name = "models-mine-reading", .page = DesktopPage::of(PageKind::Models), .state = mine_reading_shot},
    {.name = "cap-chat-gate-reading",
     .page = DesktopPage::capability(CapabilityTab::Chat),
     .state = chat_gate_reading_shot},
    {.name = "engine-first-read",
     .page = DesktopPage::of(PageKind::Engine),
     .state = first_read_pending,
     .width = 1120,
     .height = 960},
    {.name = "engine-status-cli-failing",
     .page = DesktopPage::of(PageKind::Engine),
     .state = status_failing_program_shot,
     .width = 1120,
     .height = 960},
    {.name = "engine-start-cli-failing",
     .page = DesktopPage::of(PageKind::Engine),
     .state = start_failing_program_shot,
     .width = 1120,
     .height = 960},
}};

}  // namespace

}  // namespace ardvex::desktop
