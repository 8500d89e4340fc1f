// The import panel's operations: scanning other tools' folders, ticking
// candidates, dismissing and restoring them, picking files by hand and the
// run that imports the chosen files one after another. Each runs on the UI
// thread inside an update and hands the slow part to the pool; results come
// back through the handlers of import_results.hpp.
//
// `import_busy` lets only one scan, pick, dismissal or run go at a time.
// A run and a pending pick are tied to `import_generation`: a cancel or a
// new run moves it on, so their later results change nothing (a stale pick
// is reported).
#pragma once

#include <string>
#include <vector>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

// Opens the panel (with a scan; the models page's popups close) or closes it.
void toggle_import_panel(Frame& frame);
// The scrim and the card's close mark: closes an open panel, nothing else.
void close_import_panel_if_open(Frame& frame);
void start_import_scan(Frame& frame);
// The models page's first visit: one scan, so that the Import button can
// count candidates before the panel was ever opened.
void start_first_import_scan(Frame& frame);
// Ticks a selectable candidate or unticks a ticked path.
void toggle_import_selection(Frame& frame, const std::string& gguf_path);
void toggle_import_delete_source(Frame& frame);
// Copies the ticked candidates, or asks first when the sources go.
void import_selected_models(Frame& frame);
void confirm_import_move(Frame& frame);
void close_import_move_confirm(Frame& frame);
void dismiss_import_error(Frame& frame);
// Opens the file picker (not modal); the picked files are copied.
void browse_import_files(Frame& frame);
// Dismisses (`ignored` true) or restores candidates.
void spawn_import_ignore_toggle(Frame& frame, std::vector<std::string> paths, bool ignored);
// Imports `paths` in order, moving them when `move` is set.
void run_model_import(Frame& frame, std::vector<std::string> paths, bool move);
// Ends the running import: its child is asked to stop and waited for, so a
// moving import never loses its source half-way.
void cancel_model_import(Frame& frame);
// Reads the imported models again; only the newest read's answer applies.
void spawn_refresh_imported_models(Frame& frame);
// A read's answer: replaces the list while `generation` is still the
// newest read.
void apply_imported_models_reply(Frame& frame, Counter generation, std::vector<OwnModelView> models);

// The ticked paths leave the selection and their candidates count as
// imported; an empty selection closes the move confirmation.
void mark_imported_candidates(ImportState& imports, const std::vector<std::string>& paths);

// What the panel counts and offers, from the candidates alone.
struct ImportCounts {
  std::size_t ready = 0;      // importable, not dismissed, not imported
  std::size_t dismissed = 0;  // importable and dismissed
  std::size_t rejected = 0;   // not importable
};
ImportCounts count_import_candidates(const std::vector<ImportCandidate>& candidates);
// Importable and not imported yet: what a tick or "import all" can take.
bool is_selectable(const ImportCandidate& candidate);
// Byte total of the candidates whose paths are in `paths`, each once.
std::uint64_t import_selection_bytes(const std::vector<ImportCandidate>& candidates,
                                     const std::vector<std::string>& paths);

}  // namespace ardvex::desktop
