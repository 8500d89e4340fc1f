// `lumeri_desktop __cli <args>` runs the `ardvex` beside it with those
// arguments and ends with its exit code; any other first argument (the
// match is exact and case-sensitive) starts the window.
#pragma once

#include <optional>

namespace ardvex::desktop {

// The exit code when the arguments asked for the pass-through.
std::optional<int> run_cli_passthrough(int argc, char** argv);

}  // namespace ardvex::desktop
