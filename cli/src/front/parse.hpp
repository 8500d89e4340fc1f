// Parses the program's arguments by the command tree. The result is either the
// chosen command, or what the process must print and its exit status: help and
// version go to standard output with status 0; rejected command lines and
// group commands without their subcommand go to standard error with status 2.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "common/cli_args.hpp"

namespace ardvex::cli {

struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args` are the words after the program name.
ParseOutcome parse_command_line(std::span<const std::string> args);

}  // namespace ardvex::cli
