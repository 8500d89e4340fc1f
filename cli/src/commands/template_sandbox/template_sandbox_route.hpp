// The hidden `__template-sandbox` child: renders chat templates for its
// parent over its standard streams until they close.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_template_sandbox_route(const Cli& cli);

}  // namespace ardvex::cli
