// The handlers that put the results of the import panel's background work
// into the state, on the UI thread. Results of a run or a pick carry the
// import generation they started with; those of a cancelled or replaced
// run change nothing, and a stale pick is reported to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "serve/library_queries.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {

class Frame;

// The generation that import answers are checked against.
std::uint64_t import_generation_of(const Desktop& state);

void apply_import_scan_result(Frame& frame, LibraryResult<std::vector<ImportCandidate>> result);
void apply_picked_import_files(Frame& frame, Counter generation, DialogChoice picked);
void apply_import_ignore_result(Frame& frame, std::optional<std::string> error, const std::vector<std::string>& paths,
                                bool ignored);
void apply_imported_models(Frame& frame, std::vector<OwnModelView> models);

// A file of run `generation` begins: file `index` (from 0) of `total`.
void apply_import_item_started(Frame& frame, Counter generation, std::uint64_t index, std::uint64_t total);
// The newest reading of the current file's log. `quiet_updates` belongs to
// the run: the readings stored since the last render. A render follows a
// visible change, or every fourth reading while nothing visible changes.
void apply_import_progress(Frame& frame, Counter generation, const std::optional<DownloadProgress>& figures,
                           bool copying, unsigned& quiet_updates);
// The current file's child has ended.
void apply_import_file_ended(Frame& frame, Counter generation);
void apply_import_run_result(Frame& frame, Counter generation, const std::vector<std::string>& imported,
                             std::optional<std::string> error);

}  // namespace ardvex::desktop
