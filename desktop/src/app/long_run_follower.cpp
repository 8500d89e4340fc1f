#include "app/long_run_follower.hpp"

#include "app/background.hpp"
#include "common/work_stop.hpp"
#include "serve/cli_error_text.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

void remove_log(const std::filesystem::path& log_path) {
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
}

}  // namespace

RunOutcome follow_long_run(QPointer<UpdateFrame> frame, const LongRunFollow& follow) {
  ChildSlot slot = follow.slot;
  bool watched = true;
  while (true) {
    sleep_unless_stopped(follow.tick);
    if (watched) {
      // No answer from the frame: the window is gone or the program is
      // going down.
      const auto current = frame ? read_frame(frame, follow.generation_of) : std::nullopt;
      if (!current && follow.outlives_window) {
        watched = false;
      } else if (!frame) {
        slot.end();
        remove_log(follow.log_path);
        return RunOutcome{};
      } else if (!current || *current != follow.generation) {
        // A newer run owns the kind now; this one's cancel already ended it.
        remove_log(follow.log_path);
        return RunOutcome{};
      }
    }
    const auto exit = slot.poll_exit();
    if (!exit) {
      remove_log(follow.log_path);
      return RunOutcome{};
    }
    if (!*exit) {
      if (watched && follow.on_progress) follow.on_progress(read_run_log(follow.log_path));
      continue;
    }
    RunOutcome outcome;
    if (**exit == 0) {
      outcome.kind = RunOutcome::Kind::Succeeded;
    } else {
      outcome.kind = RunOutcome::Kind::Failed;
      outcome.message =
          follow.failure_message
              ? follow.failure_message(read_run_log(follow.log_path))
              : extract_cli_error_line(follow.log_path).value_or(std::string(translate_ui_key(follow.fallback_key)));
    }
    slot.end();
    remove_log(follow.log_path);
    return outcome;
  }
}

}  // namespace ardvex::desktop
