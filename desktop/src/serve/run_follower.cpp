#include "serve/run_follower.hpp"

#include <thread>

#include "serve/cli_error_text.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {
namespace {

void remove_run_log(const std::filesystem::path& log_path) {
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
}

}  // namespace

RunOutcome follow_long_run(ChildSlot slot, const std::filesystem::path& log_path, std::chrono::milliseconds tick,
                           const RunFollowHooks& hooks) {
  while (true) {
    std::this_thread::sleep_for(tick);
    if (!hooks.still_wanted()) {
      remove_run_log(log_path);
      return RunOutcome{};
    }
    const auto exit = slot.poll_exit();
    if (!exit) {
      remove_run_log(log_path);
      return RunOutcome{};
    }
    if (!*exit) {
      hooks.publish(read_run_log(log_path));
      continue;
    }
    RunOutcome outcome;
    if (**exit == 0) {
      outcome.kind = RunOutcome::Kind::Succeeded;
    } else {
      outcome.kind = RunOutcome::Kind::Failed;
      outcome.message = extract_cli_error_line(log_path).value_or(hooks.fallback_failure());
    }
    slot.end();
    remove_run_log(log_path);
    return outcome;
  }
}

}  // namespace ardvex::desktop
