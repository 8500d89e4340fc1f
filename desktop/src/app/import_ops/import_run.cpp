#include "app/import_ops/import_run.hpp"

#include <memory>

#include "app/background.hpp"
#include "app/import_ops/import_results.hpp"
#include "app/long_run_follower.hpp"
#include "serve/long_runs.hpp"

namespace ardvex::desktop {
namespace {

bool still_current(const QPointer<UpdateFrame>& frame, std::uint64_t generation) {
  const auto current = read_frame(frame, &import_generation_of);
  return current && *current == generation;
}

void remove_log(const std::filesystem::path& log_path) {
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
}

}  // namespace

bool is_import_copy_line(std::string_view log) { return last_log_piece(log).starts_with("⬇ 复制中"); }

void stop_import_child(BackgroundWork& work, platform::ChildProcess child) {
  child.terminate();
  auto owned = std::make_shared<platform::ChildProcess>(std::move(child));
  work.start_long([owned] { owned->wait(); });
}

void run_import_files(QPointer<UpdateFrame> frame, const ImportRunRequest& request) {
  const std::uint64_t g = request.generation;
  const std::uint64_t total = request.paths.size();
  std::vector<std::string> imported;
  std::optional<std::string> message;
  // Owned by the run, touched only by its progress handler on the UI thread.
  auto quiet_updates = std::make_shared<unsigned>(0);
  for (std::uint64_t i = 0; i < total; ++i) {
    if (!still_current(frame, g)) return;
    post_to_frame(frame, [g, i, total](Frame& f) { apply_import_item_started(f, g, i, total); });
    auto run = start_import_run(request.paths[i], request.move, g);
    if (!run) {
      message = run.error().message();
      break;
    }
    const std::filesystem::path log_path = run->log_path;
    ChildSlot slot = request.slot;
    slot.put(std::move(run->child));
    // A cancel between the start and the put found the slot empty: the
    // child is still ours to stop.
    if (!still_current(frame, g)) {
      // Already off the UI thread: the child is ended and reaped here.
      if (auto child = slot.take()) {
        child->terminate();
        child->wait();
      }
      remove_log(log_path);
      return;
    }
    post_to_frame(frame, [g, log_path](Frame& f) {
      apply_if_current(f, &import_generation_of, g, [&](Frame& current) {
        current.state().imports.import_log_path = log_path;
      });
    });
    LongRunFollow follow;
    follow.generation_of = &import_generation_of;
    follow.generation = g;
    follow.slot = slot;
    follow.log_path = log_path;
    follow.tick = request.tick;
    follow.fallback_key = "models.import.err";
    follow.on_progress = [frame, g, quiet_updates](std::string_view log) {
      auto figures = parse_download_progress_line(log);
      const bool copying = is_import_copy_line(log);
      post_to_frame(frame, [g, figures = std::move(figures), copying, quiet_updates](Frame& f) {
        apply_import_progress(f, g, figures, copying, *quiet_updates);
      });
    };
    const RunOutcome outcome = follow_long_run(frame, follow);
    if (outcome.kind == RunOutcome::Kind::Cancelled) return;
    post_to_frame(frame, [g](Frame& f) { apply_import_file_ended(f, g); });
    if (outcome.kind == RunOutcome::Kind::Failed) {
      message = outcome.message;
      break;
    }
    imported.push_back(request.paths[i]);
  }
  post_to_frame(frame, [g, imported = std::move(imported), message = std::move(message)](Frame& f) {
    apply_import_run_result(f, g, imported, message);
  });
}

}  // namespace ardvex::desktop
