// Following a long run: every tick the follower checks that its run is
// still the current one, asks the child without waiting whether it has
// ended, and otherwise lets the run's own reading publish progress. At the
// end the child is ended and its log removed. A run whose generation moved
// on, or whose slot a stop emptied, ends quietly: the stop dealt with it.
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

struct FollowedRun {
  // Reads the run kind's generation counter out of the state.
  std::function<std::uint64_t(const Desktop&)> generation_of;
  std::uint64_t generation = 0;
  ChildSlot slot;
  std::filesystem::path log_path;
  std::chrono::milliseconds tick{1000};
  // Called off the UI thread on every tick while the child runs.
  std::function<void()> on_running;
  // UI text key of the failure message when the log gives none.
  std::string_view fallback_key;
};

// Blocks (off the UI thread) until the run ends or is cancelled.
RunOutcome follow_long_run(QPointer<UpdateFrame> frame, const FollowedRun& run);

}  // namespace ardvex::desktop
