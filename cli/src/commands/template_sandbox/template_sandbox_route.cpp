#include "commands/template_sandbox/template_sandbox_route.hpp"

#include <sys/types.h>

#include <optional>
#include <string>

#include "engine/sandbox/sandbox_child.hpp"

namespace ardvex::cli {

CommandResult<> run_template_sandbox_route(const Cli& cli) {
  std::optional<pid_t> parent;
  if (const auto pid = cli.command.unsigned_int("parent")) parent = static_cast<pid_t>(*pid);
  if (sandbox::run_template_sandbox_child(parent) != 0)
    return std::unexpected(CommandError(std::string(sandbox::kSandboxPipeBroken)));
  return {};
}

}  // namespace ardvex::cli
