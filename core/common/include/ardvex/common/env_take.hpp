// Handing a value to one child process only: the child reads it from its
// environment and takes it out again, so the processes it starts in turn
// never inherit it (the runner's shared secret travels this way).
#pragma once

#include <optional>
#include <string>

namespace ardvex::platform {

// Reads a variable and removes it from this process's environment. Call
// before other threads start: the environment is not thread-safe.
std::optional<std::string> take_env_value(const char* name);

}  // namespace ardvex::platform
