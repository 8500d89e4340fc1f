// `log stats memory|index|speed|gpu`: the sample logs read back offline,
// grouped and summarised, as a table for people or one JSON line. Also the
// `--since` window and the table helpers these statistics share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ardvex/records/command_helpers.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::log_cmd {

// A `--since` text as a cut-off in Unix milliseconds (samples stamped at or
// after it are kept); nothing without a text.
CommandResult<std::optional<uint64_t>> parse_since_cutoff(const std::optional<std::string>& text,
                                                          uint64_t now_ms);

// count, mean, median, population standard deviation, min and max of one
// group; `values` must not be empty.
records::SampleStats summarize_group(std::string label, std::vector<double> values);

// Cells padded to their column (the first left-aligned, the others right-
// aligned) and joined with one blank.
std::string format_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);
// Header and rows, the first column shortened in the middle to 36 columns.
void print_stats_table(std::ostream& out, const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows);

struct StatsOptions {
  std::optional<std::string> since;  // as given
  std::optional<std::filesystem::path> file;
  bool json = false;
  std::optional<std::string> model;  // memory and speed
  std::optional<int64_t> kb;         // index
};

CommandResult<> run_stats_memory(const StatsOptions& options, std::ostream& out, uint64_t now_ms);
CommandResult<> run_stats_index(const StatsOptions& options, std::ostream& out, uint64_t now_ms);
CommandResult<> run_stats_speed(const StatsOptions& options, std::ostream& out, uint64_t now_ms);
CommandResult<> run_stats_gpu(const StatsOptions& options, std::ostream& out, uint64_t now_ms);

// The JSON document of `stats gpu`.
struct GpuSummary {
  std::optional<std::string> since;
  uint64_t total = 0;
  uint64_t silent_cpu_fallback = 0;
  uint64_t cpu_requested = 0;
  uint64_t partial_offload = 0;
  std::vector<records::DeviceStat> devices;
};

GpuSummary summarize_gpu_samples(const std::vector<records::GpuStatSample>& samples,
                                 std::optional<std::string> since);

}  // namespace ardvex::cli::log_cmd

namespace ardvex::records {
template <>
struct RecordTraits<cli::log_cmd::GpuSummary> {
  using R = cli::log_cmd::GpuSummary;
  static constexpr std::string_view expecting = "struct GpuSummary";
  static constexpr auto members = std::tuple{
      member("since", &R::since),
      member("total", &R::total),
      member("silent_cpu_fallback", &R::silent_cpu_fallback),
      member("cpu_requested", &R::cpu_requested),
      member("partial_offload", &R::partial_offload),
      member("devices", &R::devices),
  };
};
}  // namespace ardvex::records
