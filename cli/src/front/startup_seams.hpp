// Start-up services that belong to other areas and are not in this build yet.
// Each is the smallest honest form of what the entry needs; when the owning
// area lands, its function replaces the body here and the entry stays as is.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ardvex::cli {

// Logging for the process role ("cli" or "serve"): the shared set-up with a
// daily file per role under the data root. Never fails the program.
void init_logging(std::string_view role);

// Folder of the running executable, from the system; none when unknown.
std::optional<std::filesystem::path> executable_dir();

// Sets an environment variable for this process and every child it starts,
// unless it is already set.
void set_process_env(const char* name, const std::filesystem::path& value);

// Hands the installed GPU backend folders to the engine binding, for the
// model-running commands. Never fails: no folder means nothing to register.
void register_gpu_backends();

}  // namespace ardvex::cli
