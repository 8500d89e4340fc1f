#include "app/backend_download.hpp"

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"

namespace ardvex::desktop {
namespace {

Counter backend_download_generation_of(const Desktop& desktop) {
  return desktop.engine.backend_download_generation;
}

struct DownloadEnd {
  std::optional<std::string> start_error;  // the run never started
  RunOutcome outcome;
};

DownloadEnd run_backend_download(QPointer<UpdateFrame> frame, const std::string& package, Counter generation,
                                 ChildSlot slot) {
  auto run = start_backend_download_run(package);
  if (!run) return DownloadEnd{run.error().message(), {}};
  slot.put(std::move(run->child));
  LongRunFollow follow;
  follow.generation_of = &backend_download_generation_of;
  follow.generation = generation;
  follow.slot = slot;
  follow.log_path = run->log_path;
  follow.fallback_key = "engine.cuda_dl_failed";
  follow.on_progress = [frame, generation](std::string_view log) {
    post_to_frame(frame, [generation, reading = parse_download_progress_line(log)](Frame& f) {
      apply_backend_download_progress(f, generation, reading);
    });
  };
  return DownloadEnd{std::nullopt, follow_long_run(frame, follow)};
}

}  // namespace

void spawn_backend_download(Frame& frame, std::string package) {
  EngineState& engine = frame.state().engine;
  if (engine.backend_download_busy) return;
  engine.backend_download_busy = true;
  engine.backend_download_error.reset();
  engine.backend_download_progress.reset();
  const Counter generation = ++engine.backend_download_generation;
  ChildSlot slot = engine.backend_download_child;
  frame.rerender();
  QPointer<UpdateFrame> weak(&frame.owner());
  run_long_in_background(
      frame.owner(),
      [weak, package = std::move(package), generation, slot] {
        return run_backend_download(weak, package, generation, slot);
      },
      [generation](Frame& f, DownloadEnd end) {
        if (end.start_error) {
          apply_backend_download_start_failed(f, generation, std::move(*end.start_error));
        } else {
          apply_backend_download_finished(f, generation, std::move(end.outcome));
        }
      });
}

void apply_backend_download_progress(Frame& frame, Counter generation,
                                     std::optional<DownloadProgress> reading) {
  apply_if_current(frame, &backend_download_generation_of, generation, [&](Frame& f) {
    std::optional<TextPair> shown;
    if (reading) shown = TextPair{std::move(reading->percent), std::move(reading->speed)};
    auto& stored = f.state().engine.backend_download_progress;
    if (stored == shown) return;
    stored = std::move(shown);
    f.rerender();
  });
}

void apply_backend_download_start_failed(Frame& frame, Counter generation, std::string error) {
  apply_if_current(frame, &backend_download_generation_of, generation, [&](Frame& f) {
    EngineState& engine = f.state().engine;
    engine.backend_download_busy = false;
    engine.backend_download_error = std::move(error);
    f.rerender();
  });
}

void apply_backend_download_finished(Frame& frame, Counter generation, RunOutcome outcome) {
  // Only the application's shutdown empties the slot: nothing to report.
  if (outcome.kind == RunOutcome::Kind::Cancelled) return;
  apply_if_current(frame, &backend_download_generation_of, generation, [&](Frame& f) {
    EngineState& engine = f.state().engine;
    engine.backend_download_busy = false;
    engine.backend_download_progress.reset();
    if (outcome.kind == RunOutcome::Kind::Failed) {
      engine.backend_download_error = std::move(outcome.message);
    } else {
      engine.backend_download_error.reset();
    }
    f.rerender();
    spawn_refresh_engine_status(f);
  });
}

void dismiss_backend_prompt(Frame& frame) {
  EngineState& engine = frame.state().engine;
  engine.recommended_backend.reset();
  engine.backend_download_error.reset();
  frame.rerender();
  run_in_background(
      frame.owner(), [] { return run_cli_checked({"__dismiss-cuda-prompt"}).has_value(); },
      [](Frame&, bool) {});
}

}  // namespace ardvex::desktop
