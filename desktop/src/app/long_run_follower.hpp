// The follower of a long `ardvex` run (download, backend package, import,
// models-folder move, indexing, speed test): every tick it checks that its
// run is still the current one of its kind, asks the child without waiting
// whether it has ended and, while it runs, hands the log to the run's own
// reader. At the end the child is ended and reaped and the log removed; a
// run whose generation moved on or whose slot was emptied (its stop action)
// ends quietly as Cancelled and reports nothing to the state. When the
// window goes away the run is ended with it, unless it must finish anyway.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/child_slot.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

struct RunOutcome {
  enum class Kind { Succeeded, Failed, Cancelled };
  Kind kind = Kind::Cancelled;
  std::string message;  // the failure's text
};

struct LongRunFollow {
  // The counter of the run's kind in the state, and the value it had when
  // this run started.
  std::function<std::uint64_t(const Desktop&)> generation_of;
  std::uint64_t generation = 0;
  ChildSlot slot;  // shared with the kind's stop action
  std::filesystem::path log_path;
  std::chrono::milliseconds tick{1000};
  // UI text key of the message of a failed run whose log names no reason.
  std::string_view fallback_key;
  // The message of a failed run from its whole log, for a kind that words
  // it its own way; when empty, the log's error line or the fallback text.
  std::function<std::string(std::string_view log)> failure_message;
  // Called off the UI thread with the whole log (empty when unreadable) at
  // every tick while the child runs; it posts its reading to the state.
  // May be empty for runs without progress.
  std::function<void(std::string_view log)> on_progress;
  // A run that must not be cut short (a half-done move): once the window is
  // gone the follower keeps waiting for the child's end, without progress,
  // and reports that end to its caller.
  bool outlives_window = false;
};

// Blocks its (pool) thread until the run succeeds, fails or is cancelled.
RunOutcome follow_long_run(QPointer<UpdateFrame> frame, const LongRunFollow& follow);

}  // namespace ardvex::desktop
