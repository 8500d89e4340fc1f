#include "app/import_ops/import_operations.hpp"

#include <algorithm>

#include "app/background.hpp"
#include "app/file_filters.hpp"
#include "app/import_ops/import_results.hpp"
#include "app/import_ops/import_run.hpp"
#include "app/update_frame.hpp"
#include "serve/library_queries.hpp"
#include "ui/qt_text.hpp"

namespace ardvex::desktop {

bool is_selectable(const ImportCandidate& candidate) {
  return candidate.importable && !candidate.already_imported;
}

ImportCounts count_import_candidates(const std::vector<ImportCandidate>& candidates) {
  ImportCounts counts;
  for (const ImportCandidate& c : candidates) {
    if (!c.importable) {
      ++counts.rejected;
    } else if (c.ignored) {
      ++counts.dismissed;
    } else if (!c.already_imported) {
      ++counts.ready;
    }
  }
  return counts;
}

std::uint64_t import_selection_bytes(const std::vector<ImportCandidate>& candidates,
                                     const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const ImportCandidate& c : candidates) {
    if (std::ranges::find(paths, c.gguf_path) != paths.end()) total += c.size_bytes;
  }
  return total;
}

void mark_imported_candidates(ImportState& imports, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  for (const std::string& path : paths) imports.import_selection.erase(path);
  for (ImportCandidate& c : imports.import_candidates) {
    if (std::ranges::find(paths, c.gguf_path) != paths.end()) {
      c.already_imported = true;
      c.ignored = false;
    }
  }
  if (imports.import_selection.empty()) imports.import_move_confirm = false;
}

void toggle_import_panel(Frame& frame) {
  ImportState& imports = frame.state().imports;
  imports.import_panel_open = !imports.import_panel_open;
  imports.import_done_count.reset();
  if (imports.import_panel_open) {
    start_import_scan(frame);
    LibraryState& library = frame.state().library;
    library.open_menu_key.reset();
    library.remove_confirm_model_id.reset();
    library.capability_edit_model_id.reset();
  }
  frame.rerender();
}

void close_import_panel_if_open(Frame& frame) {
  if (frame.state().imports.import_panel_open) toggle_import_panel(frame);
}

void start_import_scan(Frame& frame) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy) return;
  imports.import_busy = true;
  imports.import_scanning = true;
  imports.import_scan_started = true;
  imports.import_error.reset();
  frame.rerender();
  run_in_background(frame.owner(), [] { return query_import_scan_json(); },
                    [](Frame& f, LibraryResult<std::vector<ImportCandidate>> result) {
                      apply_import_scan_result(f, std::move(result));
                    });
}

void start_first_import_scan(Frame& frame) {
  if (!frame.state().imports.import_scan_started) start_import_scan(frame);
}

void toggle_import_selection(Frame& frame, const std::string& gguf_path) {
  ImportState& imports = frame.state().imports;
  if (imports.import_selection.erase(gguf_path) > 0) {
    if (imports.import_selection.empty()) imports.import_move_confirm = false;
  } else {
    const auto it = std::ranges::find(imports.import_candidates, gguf_path, &ImportCandidate::gguf_path);
    if (it != imports.import_candidates.end() && is_selectable(*it)) imports.import_selection.insert(gguf_path);
  }
  frame.rerender();
}

void toggle_import_delete_source(Frame& frame) {
  ImportState& imports = frame.state().imports;
  imports.import_move_source = !imports.import_move_source;
  if (!imports.import_move_source) imports.import_move_confirm = false;
  frame.rerender();
}

void import_selected_models(Frame& frame) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy) return;
  auto paths = importable_selected_paths(imports.import_selection, imports.import_candidates);
  if (paths.empty()) return;
  if (!imports.import_move_source) {
    run_model_import(frame, std::move(paths), false);
    return;
  }
  imports.import_move_confirm = true;
  frame.rerender();
}

void confirm_import_move(Frame& frame) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy || !imports.import_move_confirm) return;
  auto paths = importable_selected_paths(imports.import_selection, imports.import_candidates);
  imports.import_move_confirm = false;
  if (paths.empty()) {
    frame.rerender();
    return;
  }
  run_model_import(frame, std::move(paths), true);
}

void close_import_move_confirm(Frame& frame) {
  frame.state().imports.import_move_confirm = false;
  frame.rerender();
}

void dismiss_import_error(Frame& frame) {
  frame.state().imports.import_error.reset();
  frame.rerender();
}

void browse_import_files(Frame& frame) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy) return;
  imports.import_busy = true;
  imports.import_error.reset();
  imports.import_done_count.reset();
  frame.rerender();
  const Counter generation = imports.import_generation;
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFiles;
  request.filter = file_dialog_filter(PickedFileKind::GgufModel);
  request.modal = false;
  request_dialog(frame, request, [generation](Frame& f, DialogChoice picked) {
    apply_picked_import_files(f, generation, std::move(picked));
  });
}

void spawn_import_ignore_toggle(Frame& frame, std::vector<std::string> paths, bool ignored) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy || paths.empty()) return;
  imports.import_busy = true;
  imports.import_error.reset();
  frame.rerender();
  run_in_background(
      frame.owner(), [paths, ignored] { return set_import_ignored_cli(paths, !ignored); },
      [paths, ignored](Frame& f, LibraryResult<void> result) {
        std::optional<std::string> error;
        if (!result) error = result.error().context;
        apply_import_ignore_result(f, std::move(error), paths, ignored);
      });
}

void run_model_import(Frame& frame, std::vector<std::string> paths, bool move) {
  ImportState& imports = frame.state().imports;
  if (imports.import_busy) return;
  imports.import_busy = true;
  imports.import_error.reset();
  imports.import_done_count.reset();
  const Counter generation = ++imports.import_generation;
  imports.import_progress.reset();
  frame.rerender();
  ImportRunRequest request{std::move(paths), move, generation, imports.import_child};
  QPointer<UpdateFrame> weak(&frame.owner());
  frame.owner().work().start_long([weak, request = std::move(request)] { run_import_files(weak, request); });
}

void cancel_model_import(Frame& frame) {
  ImportState& imports = frame.state().imports;
  ++imports.import_generation;
  imports.import_busy = false;
  imports.import_file_position.reset();
  imports.import_progress.reset();
  imports.import_copying = false;
  imports.import_move_confirm = false;
  if (auto child = imports.import_child.take()) stop_import_child(frame.owner().work(), std::move(*child));
  if (auto log = std::exchange(imports.import_log_path, std::nullopt)) {
    std::error_code ignored;
    std::filesystem::remove(*log, ignored);
  }
  frame.rerender();
  spawn_refresh_imported_models(frame);
  start_import_scan(frame);
}

void spawn_refresh_imported_models(Frame& frame) {
  const Counter generation = ++frame.state().library.imported_models_generation;
  run_in_background(frame.owner(), [] { return query_imported_models_json(); },
                    [generation](Frame& f, std::optional<std::vector<OwnModelView>> models) {
                      if (models) apply_imported_models_reply(f, generation, std::move(*models));
                    });
}

void apply_imported_models_reply(Frame& frame, Counter generation, std::vector<OwnModelView> models) {
  const auto counter = [](const Desktop& d) { return d.library.imported_models_generation; };
  apply_if_current(frame, counter, generation, [&models](Frame& f) { apply_imported_models(f, std::move(models)); });
}

}  // namespace ardvex::desktop
