// The error of the server processes: the sentence a person reads and the
// underlying causes, outermost first (a system error under a "写 pidfile
// 失败" and so on). The command layer prints them as its cause chain.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/command_error.hpp"

namespace ardvex::serve {

struct ServeError {
  std::string message;
  std::vector<std::string> causes;
};

template <class T = void>
using ServeResult = std::expected<T, ServeError>;

inline std::unexpected<ServeError> serve_fail(std::string message, std::vector<std::string> causes = {}) {
  return std::unexpected(ServeError{std::move(message), std::move(causes)});
}

// The same failure as a command's error: the message, then the causes in
// their order.
inline cli::CommandError to_command_error(ServeError e) {
  if (e.causes.empty()) return cli::CommandError(std::move(e.message));
  cli::CommandError error(e.causes.back());
  for (auto it = e.causes.rbegin() + 1; it != e.causes.rend(); ++it) error = std::move(error).wrap(*it);
  return std::move(error).wrap(std::move(e.message));
}

}  // namespace ardvex::serve
