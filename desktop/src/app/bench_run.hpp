// The speed test behind the benchmark dialog: a `bench <model> --json` long
// run followed once a second, its stop, the dialog's close, and copying or
// exporting the shown record. Every start and stop raises the benchmark
// generation; a report of another generation is dropped. Copy and export
// run `bench export` off the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bench_result.hpp"
#include "app/long_run_follower.hpp"

namespace ardvex::desktop {

class Frame;

inline constexpr std::string_view kBenchCopyId = "bench-copy";

// What the run's task hands back once the child has ended.
struct BenchOutcome {
  RunOutcome run;
  std::optional<BenchResultView> result;  // a successful run's record
};

void start_benchmark_run(Frame& frame, const std::string& model_id);
// A second of the run: the elapsed time the dialog shows moves on.
void apply_bench_tick(Frame& frame, std::uint64_t generation);
void apply_bench_not_started(Frame& frame, std::uint64_t generation, const std::string& error);
void apply_bench_finished(Frame& frame, std::uint64_t generation, const BenchOutcome& outcome);
void stop_benchmark_run(Frame& frame);
void close_benchmark_dialog(Frame& frame);
void copy_bench_result(Frame& frame);
void export_bench_record(Frame& frame);
void dismiss_bench_copy_error(Frame& frame);
void dismiss_bench_export_message(Frame& frame);

}  // namespace ardvex::desktop
