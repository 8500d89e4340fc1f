// Following one long run of `ardvex` from a background thread: every tick
// the follower asks whether the run is still wanted, asks the child without
// waiting whether it has ended, and otherwise hands the log's text to the
// caller, who turns it into a reading for the state. Each kind of run
// (download, models-folder move, ...) supplies only those three answers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/child_slot.hpp"

namespace ardvex::desktop {

struct RunOutcome {
  enum class Kind { Succeeded, Failed, Cancelled };
  Kind kind = Kind::Cancelled;
  std::string message;  // the failure's text
};

struct RunFollowHooks {
  // False once the run is no longer wanted (cancelled, or the window gone).
  std::function<bool()> still_wanted;
  // The log's whole text while the child runs.
  std::function<void(std::string_view log)> publish;
  // The failure text when the log names no reason.
  std::function<std::string()> fallback_failure;
};

// Runs until the child in `slot` ends or the run stops being wanted (or the
// slot is emptied by a cancel). A finished child is ended and reaped here;
// a run no longer wanted leaves the slot's child to whoever emptied it. The
// log is removed in every case, after the failure text was taken from it.
RunOutcome follow_long_run(ChildSlot slot, const std::filesystem::path& log_path, std::chrono::milliseconds tick,
                           const RunFollowHooks& hooks);

}  // namespace ardvex::desktop
