// How the desktop runs the command-line program `ardvex`: found beside the
// desktop's own executable, started without a shell, with the parent-pid
// variable removed for short runs so that they never tie their life to ours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardvex::desktop {

// `ardvex` in the folder of the running executable.
std::filesystem::path find_cli_program();

// Runs the program with `args` and waits; its standard output when it exits
// with status 0, nothing when it cannot start or exits otherwise. Blocks.
std::optional<std::string> run_cli_capture_json(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

}  // namespace ardvex::desktop
