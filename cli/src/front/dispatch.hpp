// Hands a parsed command to its handler. Commands whose subsystem is not in
// this build yet are listed in one place: they parse with their full help and
// then fail with an error that names the command.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

// Paths of the commands that have a handler in this build.
std::span<const std::string_view> commands_with_handler();

// `run`, `serve` (with or without a control subcommand), `bench`, `__canary`,
// `__runner` and `__gpu-discover` get the GPU backends registered before they run.
bool is_model_running_command(std::span<const std::string> path);

CommandResult<> dispatch(const Cli& cli);

}  // namespace ardvex::cli
