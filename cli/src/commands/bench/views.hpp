// The views over stored benchmark records: `bench list`, `bench export`
// (a plain-language report for people) and `bench compare` (two records
// side by side, refused when they did not measure the same work). No view
// ever changes a record file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/bench/store.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::bench {

struct Side {
  std::string id;
  std::string model;
  std::string backend;
  std::optional<bool> onCpu;
  std::string machine;
  std::string engineVersion;
  std::optional<std::string> endpoint;
  bool serveRunning = false;
};

struct Delta {
  std::string metric;
  std::optional<double> a;
  std::optional<double> b;
  std::optional<double> changePct;
  bool higherIsBetter = false;
};

struct Comparison {
  Side a;
  Side b;
  std::vector<std::string> varies;
  std::optional<std::string> confounded;
  std::optional<std::string> interference;
  std::vector<Delta> deltas;
};

Side make_side(const BenchEntry& entry);
Delta make_delta(std::string metric, std::optional<double> a, std::optional<double> b, bool higher_is_better);
std::string format_side_label(const Side& side);
std::string format_delta_value(std::string_view metric, const std::optional<double>& value,
                               bool side_is_remote);
std::string format_duration_ms(double ms);
std::string pad_report_label(std::string_view label, std::string_view value);

// Refuses two records of different work; otherwise the comparison.
CommandResult<Comparison> compare_entries(const BenchEntry& a, const BenchEntry& b);
std::string comparison_json(const Comparison& comparison);
std::string comparison_text(const Comparison& comparison);

std::string bench_report_text(const BenchEntry& entry);

struct ToStandardOutput {};
struct ToDesktopFolder {};
using ExportTarget = std::variant<ToStandardOutput, ToDesktopFolder, std::string>;

CommandResult<> print_bench_summary(bool json);
CommandResult<> show_bench_report(const std::optional<std::string>& record, const ExportTarget& target,
                                  bool json);
CommandResult<> bench_compare_records(std::string_view a, std::string_view b, bool json);

}  // namespace ardvex::cli::bench
