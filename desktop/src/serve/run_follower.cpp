#include "serve/run_follower.hpp"

#include <thread>

#include "app/background.hpp"
#include "serve/cli_error_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

void remove_log(const std::filesystem::path& log_path) {
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
}

}  // namespace

RunOutcome follow_long_run(QPointer<UpdateFrame> frame, const FollowedRun& run) {
  while (true) {
    std::this_thread::sleep_for(run.tick);
    const auto current = read_frame(frame, run.generation_of);
    // A newer run owns the slot now; this one's cancel already ended it.
    if (!current || *current != run.generation) {
      remove_log(run.log_path);
      return RunOutcome{};
    }
    ChildSlot slot = run.slot;
    const auto exit = slot.poll_exit();
    if (!exit) {
      remove_log(run.log_path);
      return RunOutcome{};
    }
    if (!*exit) {
      if (run.on_running) run.on_running();
      continue;
    }
    RunOutcome outcome;
    if (**exit == 0) {
      outcome.kind = RunOutcome::Kind::Succeeded;
    } else {
      outcome.kind = RunOutcome::Kind::Failed;
      outcome.message =
          extract_cli_error_line(run.log_path).value_or(std::string(translate_ui_key(run.fallback_key)));
    }
    slot.end();
    remove_log(run.log_path);
    return outcome;
  }
}

}  // namespace ardvex::desktop
