// Failures as values. Each module declares its own kind enumeration and
// returns Result<T, Kind>; the context text is what a person reads.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace ardvex {

template <class Kind>
struct Error {
  Kind kind;
  std::string context;
};

template <class T, class Kind>
using Result = std::expected<T, Error<Kind>>;

// `return fail(StoreErrc::Io, "cannot open " + path);`
template <class Kind>
[[nodiscard]] std::unexpected<Error<Kind>> fail(Kind kind, std::string context) {
  return std::unexpected(Error<Kind>{kind, std::move(context)});
}

}  // namespace ardvex
