// A failure of the cloud client as the error a command returns: its text,
// with the local cause (a file's system error) kept as the cause.
#pragma once

#include <expected>

#include "ardvex/cloud/cloud_error.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

inline CommandError command_error(const cloud::CloudError& e) {
  if (!e.cause) return CommandError(e.message);
  return CommandError(*e.cause).wrap(e.message);
}

inline std::unexpected<CommandError> failed(const cloud::CloudError& e) {
  return std::unexpected(command_error(e));
}

}  // namespace ardvex::cli
