// How long each kind of `ardvex` run may take before the desktop counts it
// as hung, kills it and tells the user that the engine program did not
// answer in time. Long runs that the desktop follows through their logs
// (download, import, indexing, speed test, models-folder move,
// transcription) have none: they stay until they end or are cancelled.
//
// ARDVEX_DESKTOP_TIME_SCALE (a positive factor, read at every call)
// shortens or stretches every limit and the status interval together, so
// that a test can wait for a real time-out without a long real wait.
#pragma once

#include <chrono>

namespace ardvex::desktop {

enum class CliRunKind {
  Query,          // `--json` queries and settings calls: 15 s
  ServeStatus,    // `serve status` / `serve sched`, asked every poll: 7 s
  EngineControl,  // `serve load`, `restart`, `stop` (a model may load): 120 s
  Scan,           // walks folders (`import scan`, `volume register`, move estimate): 120 s
  Upload,         // sends a data file to the cloud (`finetune validate`, `create`): 30 min
};

std::chrono::milliseconds cli_time_limit(CliRunKind kind);

// `interval` under the same factor (the status poll's period).
std::chrono::milliseconds scaled_desktop_interval(std::chrono::milliseconds interval);

}  // namespace ardvex::desktop
