// The parsed `download` command line handed to the download or, with
// `--check`, to the precheck report.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_download_route(const Cli& cli);

}  // namespace ardvex::cli
