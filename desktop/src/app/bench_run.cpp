#include "app/bench_run.hpp"

#include "app/background.hpp"
#include "app/copy_feedback.hpp"
#include "serve/bench_records.hpp"
#include "serve/engine_queries.hpp"
#include "serve/long_runs.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

constexpr std::chrono::seconds kBenchTick{1};

std::uint64_t bench_generation_of(const Desktop& state) {
  return state.bench.bench_generation;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Off the UI thread until the child ended or the run was stopped; the
// result file is read on success and removed in every case.
BenchOutcome follow_bench_run(QPointer<UpdateFrame> frame, const LongRunFollow& run,
                              const std::filesystem::path& result_path) {
  BenchOutcome outcome;
  outcome.run = follow_long_run(frame, run);
  if (outcome.run.kind == RunOutcome::Kind::Succeeded) outcome.result = read_bench_result_file(result_path);
  remove_file(result_path);
  return outcome;
}

// The shown record's id; without one the notice says there is none.
std::optional<std::string> bench_record_id_or_notice(Frame& frame) {
  BenchState& bench = frame.state().bench;
  bench.bench_copy_error.reset();
  if (bench.bench_result && bench.bench_result->record_id) return bench.bench_result->record_id;
  bench.bench_copy_error = std::string(translate_ui_key("bench.no_record"));
  frame.rerender();
  return std::nullopt;
}

}  // namespace

void start_benchmark_run(Frame& frame, const std::string& model_id) {
  BenchState& bench = frame.state().bench;
  if (bench.bench_running) return;
  bench.bench_model = model_id;
  bench.bench_export_message.reset();
  bench.bench_copy_error.reset();
  bench.bench_running = true;
  bench.bench_error.reset();
  bench.bench_result.reset();
  bench.bench_started_at = frame.host().now();
  bench.bench_program_started = false;
  bench.bench_elapsed_s = 0;
  const std::uint64_t generation = ++bench.bench_generation;
  frame.rerender();
  run_in_background(
      frame.owner(), [model_id, generation] { return start_bench_run(model_id, generation); },
      [generation](Frame& f, std::expected<BenchRun, std::error_code> started) {
        if (!started) {
          apply_bench_not_started(f, generation, started.error().message());
          return;
        }
        BenchState& state = f.state().bench;
        if (state.bench_generation != generation) {
          started->child.kill();
          started->child.wait();
          remove_file(started->log_path);
          remove_file(started->result_path);
          return;
        }
        state.bench_output_files = std::pair{started->result_path, started->log_path};
        state.bench_program_started = true;
        f.rerender();
        state.bench_child.put(std::move(started->child));
        QPointer<UpdateFrame> weak(&f.owner());
        LongRunFollow run{.generation_of = bench_generation_of,
                          .generation = generation,
                          .slot = state.bench_child,
                          .log_path = started->log_path,
                          .tick = kBenchTick,
                          .fallback_key = "bench.failed_unknown",
                          .on_progress = [weak, generation](std::string_view) {
                            post_to_frame(weak, [generation](Frame& g) { apply_bench_tick(g, generation); });
                          }};
        run_long_in_background(
            f.owner(), [weak, run, result = started->result_path] { return follow_bench_run(weak, run, result); },
            [generation](Frame& g, const BenchOutcome& outcome) { apply_bench_finished(g, generation, outcome); });
      });
}

void apply_bench_tick(Frame& frame, std::uint64_t generation) {
  apply_if_current(frame, bench_generation_of, generation, [](Frame& f) {
    BenchState& bench = f.state().bench;
    if (!bench.bench_running || !bench.bench_started_at) return;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(f.host().now() - *bench.bench_started_at).count();
    const std::uint64_t elapsed = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    if (elapsed == bench.bench_elapsed_s) return;
    bench.bench_elapsed_s = elapsed;
    f.rerender();
  });
}

void apply_bench_not_started(Frame& frame, std::uint64_t generation, const std::string& error) {
  apply_if_current(frame, bench_generation_of, generation, [&error](Frame& f) {
    f.state().bench.bench_running = false;
    f.state().bench.bench_error = error;
    f.rerender();
  });
}

void apply_bench_finished(Frame& frame, std::uint64_t generation, const BenchOutcome& outcome) {
  apply_if_current(frame, bench_generation_of, generation, [&outcome](Frame& f) {
    BenchState& bench = f.state().bench;
    if (outcome.run.kind == RunOutcome::Kind::Cancelled) return;
    bench.bench_output_files.reset();
    bench.bench_running = false;
    if (outcome.result) {
      bench.bench_result = outcome.result;
    } else if (outcome.run.kind == RunOutcome::Kind::Failed) {
      bench.bench_error = outcome.run.message;
    } else {
      bench.bench_error = std::string(translate_ui_key("bench.unmeasured"));
    }
    f.rerender();
  });
}

void stop_benchmark_run(Frame& frame) {
  BenchState& bench = frame.state().bench;
  ++bench.bench_generation;
  bench.bench_running = false;
  bench.bench_child.end();
  frame.rerender();
}

void close_benchmark_dialog(Frame& frame) {
  stop_benchmark_run(frame);
  Desktop& state = frame.state();
  state.bench.bench_model.reset();
  state.bench.bench_result.reset();
  state.bench.bench_error.reset();
  state.bench.bench_export_message.reset();
  state.bench.bench_copy_error.reset();
  if (state.copied_feedback_id == kBenchCopyId) state.copied_feedback_id.reset();
}

void copy_bench_result(Frame& frame) {
  const auto record_id = bench_record_id_or_notice(frame);
  if (!record_id) return;
  const std::uint64_t generation = frame.state().bench.bench_generation;
  run_in_background(
      frame.owner(), [id = *record_id] { return export_bench_record_text(id); },
      [generation](Frame& f, const Result<std::string, BenchExportErrc>& text) {
        apply_if_current(f, bench_generation_of, generation, [&text](Frame& g) {
          if (!text) {
            // One outcome row at a time: the last action's.
            g.state().bench.bench_export_message.reset();
            g.state().bench.bench_copy_error = text.error().context;
            g.rerender();
            return;
          }
          show_transient_notice(g, std::string(kBenchCopyId), *text);
        });
      });
}

void export_bench_record(Frame& frame) {
  frame.state().bench.bench_export_message.reset();
  frame.rerender();
  const auto record_id = bench_record_id_or_notice(frame);
  if (!record_id) return;
  const std::uint64_t generation = frame.state().bench.bench_generation;
  run_in_background(
      frame.owner(), [id = *record_id] { return export_bench_record_file(id); },
      [generation](Frame& f, const Result<std::string, BenchExportErrc>& path) {
        apply_if_current(f, bench_generation_of, generation, [&path](Frame& g) {
          if (path) {
            g.state().bench.bench_export_message = *path;
          } else {
            g.state().bench.bench_copy_error = path.error().context;
          }
          g.rerender();
        });
      });
}

void dismiss_bench_copy_error(Frame& frame) {
  frame.state().bench.bench_copy_error.reset();
  frame.rerender();
}

void dismiss_bench_export_message(Frame& frame) {
  frame.state().bench.bench_export_message.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
