// The error of the server processes: the sentence a person reads and the
// underlying causes, outermost first (a system error under a "写 pidfile
// 失败" and so on). The command layer prints them as its cause chain.
#pragma once

#include <expected>
#include <string>
#include <vector>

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

}  // namespace ardvex::serve
