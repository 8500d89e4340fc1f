// The parsed `bench` command lines handed to the benchmark and its views.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_bench_command(const Cli& cli);

}  // namespace ardvex::cli
