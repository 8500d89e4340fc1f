// Following a model download: every tick the follower checks that its run
// is still the current one, asks the child without waiting whether it has
// ended, and otherwise puts the log's newest reading into the state.
#pragma once

#include <QPointer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/child_slot.hpp"
#include "app/long_run_follower.hpp"
#include "app/update_frame.hpp"
#include "serve/log_readers.hpp"

namespace ardvex::desktop {

// Puts `reading` into the state while `generation` is still current, and
// asks for a redraw when the percent, the verifying phase or the landing
// folder changed, or after three polls without one (`unrendered_polls`).
void apply_download_progress(Frame& frame, std::uint64_t generation, const DownloadReading& reading,
                             unsigned& unrendered_polls);

// The long-run follower with the download's reader (long_run_follower.hpp).
RunOutcome follow_download_run(QPointer<UpdateFrame> frame, std::uint64_t generation, ChildSlot slot,
                               const std::filesystem::path& log_path,
                               std::chrono::milliseconds tick = std::chrono::seconds(1));

}  // namespace ardvex::desktop
