// `ardvex migrate`: one explicit pass of the store's conversion to the
// content-addressed layout.
#pragma once

#include <ostream>

#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_migrate_command(bool json, std::ostream& out, std::ostream& err);

}  // namespace ardvex::cli
