// The GPU backend package the engine recommends: its download as a long
// run followed once a second (percent and speed on the engine page), and
// the user dismissing the offer. One download at a time; while it runs the
// status refresh leaves the offer as it is, and its end asks for a refresh,
// which shows whatever the engine then recommends.
#pragma once

#include <optional>
#include <string>

#include "app/desktop.hpp"
#include "app/long_run_follower.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {

class Frame;

void spawn_backend_download(Frame& frame, std::string package);
void dismiss_backend_prompt(Frame& frame);

// Handlers; each drops its data once the download generation moved on.
void apply_backend_download_progress(Frame& frame, Counter generation,
                                     std::optional<DownloadProgress> reading);
void apply_backend_download_start_failed(Frame& frame, Counter generation, std::string error);
void apply_backend_download_finished(Frame& frame, Counter generation, RunOutcome outcome);

}  // namespace ardvex::desktop
