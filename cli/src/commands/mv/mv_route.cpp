#include "commands/mv/mv_route.hpp"

namespace ardvex::cli {

CommandResult<> run_mv_route(const Cli&) {
  return std::unexpected(CommandError(std::string(kMvNotOpenYet)));
}

}  // namespace ardvex::cli
