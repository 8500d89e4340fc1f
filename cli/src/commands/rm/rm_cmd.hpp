// `ardvex rm`: one model removed; refused while a knowledge base still embeds
// with it, or when that or the import registry cannot be read.
#pragma once

#include <ostream>
#include <string_view>

#include "common/command_error.hpp"

namespace ardvex::cli {

CommandResult<> run_rm_command(std::string_view id, std::ostream& out);

}  // namespace ardvex::cli
