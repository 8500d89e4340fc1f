// The parsed `bench` command lines handed to the benchmark and its views.
#pragma once

#include <string>
#include <variant>

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

// Where `bench export` writes: standard output without `--out`, the desktop
// with a bare or empty `--out`, else the given path.
struct ToStdout {
  bool operator==(const ToStdout&) const = default;
};
struct ToDesktop {
  bool operator==(const ToDesktop&) const = default;
};
using BenchExportTarget = std::variant<ToStdout, ToDesktop, std::string>;
BenchExportTarget bench_export_target(const CliCommand& export_command);

CommandResult<> run_bench_command(const Cli& cli);

}  // namespace ardvex::cli
