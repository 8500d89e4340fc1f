#include "app/import_ops/import_results.hpp"

#include <algorithm>

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/import_ops/import_operations.hpp"
#include "app/model_library.hpp"
#include "app/model_routing.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/utf8.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

// The picked files each once, compared by their absolute form (links are
// not followed: two links to one file are two picks), in the order first
// picked and with the text as picked.
std::vector<std::string> distinct_picked_paths(const DialogChoice& picked) {
  std::vector<std::string> paths;
  std::vector<std::filesystem::path> seen;
  for (const std::filesystem::path& path : picked) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    if (std::ranges::find(seen, absolute) != seen.end()) continue;
    seen.push_back(std::move(absolute));
    paths.push_back(path.string());
  }
  return paths;
}

}  // namespace

std::uint64_t import_generation_of(const Desktop& state) { return state.imports.import_generation; }

void apply_import_scan_result(Frame& frame, LibraryResult<std::vector<ImportCandidate>> result) {
  ImportState& imports = frame.state().imports;
  imports.import_busy = false;
  imports.import_scanning = false;
  if (!result) {
    imports.import_error = result.error().context;
    frame.rerender();
    return;
  }
  std::erase_if(imports.import_selection, [&](const std::string& path) {
    return std::ranges::none_of(*result, [&](const ImportCandidate& c) {
      return c.gguf_path == path && is_selectable(c);
    });
  });
  imports.import_candidates = std::move(*result);
  if (imports.import_selection.empty()) imports.import_move_confirm = false;
  frame.rerender();
}

void apply_picked_import_files(Frame& frame, Counter generation, DialogChoice picked) {
  ImportState& imports = frame.state().imports;
  if (imports.import_generation != generation) {
    imports.import_error = std::string(translate_ui_key("models.import.pick_stale"));
    frame.rerender();
    return;
  }
  imports.import_busy = false;
  if (picked.empty()) {
    frame.rerender();
    return;
  }
  std::string invalid;
  for (const std::filesystem::path& path : picked) {
    if (is_valid_utf8(path.native())) continue;
    if (!invalid.empty()) invalid += "、";
    invalid += to_valid_utf8(path.native());
  }
  if (!invalid.empty()) {
    imports.import_error = translate_ui_key_with_args("models.import.bad_path", {{"files", invalid}});
    frame.rerender();
    return;
  }
  run_model_import(frame, distinct_picked_paths(picked), false);
}

void apply_import_ignore_result(Frame& frame, std::optional<std::string> error, const std::vector<std::string>& paths,
                                bool ignored) {
  ImportState& imports = frame.state().imports;
  imports.import_busy = false;
  if (error) {
    imports.import_error = std::move(error);
    frame.rerender();
    return;
  }
  for (ImportCandidate& c : imports.import_candidates) {
    if (std::ranges::find(paths, c.gguf_path) != paths.end()) c.ignored = ignored;
  }
  if (ignored) {
    for (const std::string& path : paths) imports.import_selection.erase(path);
    if (imports.import_selection.empty()) imports.import_move_confirm = false;
  }
  frame.rerender();
}

void apply_imported_models(Frame& frame, std::vector<OwnModelView> models) {
  Desktop& state = frame.state();
  state.library.imported_models = std::move(models);
  state.engine.ready_capability_count = count_ready_capabilities(state);
  frame.rerender();
}

void apply_import_item_started(Frame& frame, Counter generation, std::uint64_t index, std::uint64_t total) {
  apply_if_current(frame, &import_generation_of, generation, [&](Frame& f) {
    ImportState& imports = f.state().imports;
    imports.import_file_position = std::pair{index + 1, total};
    imports.import_progress.reset();
    imports.import_copying = false;
    f.rerender();
  });
}

void apply_import_progress(Frame& frame, Counter generation, const std::optional<DownloadProgress>& figures,
                           bool copying, unsigned& quiet_updates) {
  apply_if_current(frame, &import_generation_of, generation, [&](Frame& f) {
    ImportState& imports = f.state().imports;
    const bool shown_changed = imports.import_progress.has_value() != figures.has_value() ||
                               (figures && imports.import_progress->first != figures->percent) ||
                               imports.import_copying != copying;
    const bool render = shown_changed || quiet_updates >= 3;
    if (figures) {
      imports.import_progress = TextPair{figures->percent, figures->speed};
    } else {
      imports.import_progress.reset();
    }
    imports.import_copying = copying;
    if (render) {
      quiet_updates = 0;
      f.rerender();
    } else {
      ++quiet_updates;
    }
  });
}

void apply_import_file_ended(Frame& frame, Counter generation) {
  apply_if_current(frame, &import_generation_of, generation,
                   [](Frame& f) { f.state().imports.import_log_path.reset(); });
}

void apply_import_run_result(Frame& frame, Counter generation, const std::vector<std::string>& imported,
                             std::optional<std::string> error) {
  apply_if_current(frame, &import_generation_of, generation, [&](Frame& f) {
    ImportState& imports = f.state().imports;
    imports.import_busy = false;
    imports.import_file_position.reset();
    imports.import_progress.reset();
    imports.import_copying = false;
    mark_imported_candidates(imports, imported);
    f.rerender();
    if (!error) {
      imports.import_done_count = imported.size();
    } else {
      imports.import_error = std::move(error);
    }
    // The engine's list and status learn of every model that came in.
    if (!error || !imported.empty()) {
      spawn_refresh_installed_models(f);
      spawn_refresh_imported_models(f);
      spawn_refresh_engine_status(f);
    }
    if (!error) start_import_scan(f);
  });
}

}  // namespace ardvex::desktop
