// Getting a model onto the machine: one download at a time, started from a
// model row, a capability page's model gate or a companion download. The
// engine is asked first whether the model may be downloaded at all; only a
// clear answer lets the download run without the user forcing it. The run
// is followed through its log for progress, landing folder and the
// verifying phase; a cancel ends the child and forgets the run.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serve/library_queries.hpp"

namespace ardvex::desktop {

class Frame;
struct Desktop;

// Starts the download of `model_id` unless one runs already (then nothing
// changes). `skip_check` skips the engine's pre-download check (the user
// forced it, or a self-check passed); `assume_yes` answers the program's
// questions; `target` is the volume for `--to`.
void start_model_download(Frame& frame, const std::string& model_id, bool skip_check = false,
                          bool assume_yes = false, std::optional<std::string> target = std::nullopt);

// The model gate's download: the first listed model of the gate's
// capability that is neither derived nor a companion.
void download_gate_model(Frame& frame);

// Stops the running download: its child ended, its log removed, every
// download field cleared; the running task's later results are dropped.
void cancel_model_download(Frame& frame);

// The one-line status of the downloading row: percent and speed, or the
// verifying phase, then where the model lands when known.
std::string download_status_text(const Desktop& desktop);

// What the pre-download check lets a start do: go on, stop with a message
// the user may override by forcing, or hand over to the frontier
// self-check. No answer at all stops: a failed check is no permission.
struct DownloadGoesOn {};
struct DownloadStopped {
  std::string message;
};
using DownloadGate = std::variant<DownloadGoesOn, DownloadStopped, FrontierChecks>;
DownloadGate gate_from_check(const LibraryResult<DownloadCheckVerdict>& verdict);

// Opens the self-check of a model the engine allows only on a registered
// external drive: the drives offered and the one chosen by default (the
// default drive when online, else the first online one).
void open_download_self_check(Frame& frame, const std::string& model_id, FrontierChecks checks,
                              std::vector<VolumeRootView> volumes);

}  // namespace ardvex::desktop
