// A table of a shared library's functions, opened at run time by its SONAME.
// Libraries only some commands need are opened this way on first use, so
// that they and what they pull in do not load at every start:
//
//   #define ZLIB_FUNCTIONS(X) X(deflate) X(inflate)
//   struct ZlibApi { ZLIB_FUNCTIONS(ARDVEX_LIBRARY_FUNCTION) };
//   auto api = open_library_api<ZlibApi>("libz.so.1", [](const auto& library, ZlibApi& api) {
//     ZLIB_FUNCTIONS(ARDVEX_RESOLVE_LIBRARY_FUNCTION)
//     return std::string();
//   });
//
// The signatures come from the library's own headers, so the two agree.
#pragma once

#include <expected>
#include <string>

#include "ardvex/common/platform.hpp"

#define ARDVEX_LIBRARY_FUNCTION(function) decltype(&::function) function = nullptr;

// Inside the resolver: returns the loader's error text for a missing symbol.
#define ARDVEX_RESOLVE_LIBRARY_FUNCTION(function)                   \
  if (auto found = library.symbol(#function); !found) {             \
    return found.error();                                           \
  } else {                                                          \
    api.function = reinterpret_cast<decltype(&::function)>(*found); \
  }

namespace ardvex {

// The library stays loaded for the rest of the process once every function
// resolved; the error is the loader's text.
template <class Api, class Resolve>
std::expected<Api, std::string> open_library_api(const char* soname, Resolve&& resolve) {
  auto library = platform::SharedLibrary::open(soname);
  if (!library) return std::unexpected(library.error());
  Api api;
  if (std::string missing = resolve(*library, api); !missing.empty()) return std::unexpected(missing);
  library->leak();
  return api;
}

}  // namespace ardvex
