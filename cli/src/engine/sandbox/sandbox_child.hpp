// The template sandbox's child (`ardvex __template-sandbox`): reads render
// calls from its standard input, renders each within the renderer's bounds
// and under its own address-space and processor-time limits, and writes the
// reply to its standard output. Passing the memory or the processor limit
// ends the process with the exit code that names it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace ardvex::cli::sandbox {

inline constexpr std::string_view kSandboxPipeBroken = "模板渲染进程与父进程的管道已断开";

// Runs until its input ends; ends with its parent when `parent` is given.
// The exit status: 0 at the end of the input, 1 when the pipes fail.
int run_template_sandbox_child(std::optional<pid_t> parent);

}  // namespace ardvex::cli::sandbox
