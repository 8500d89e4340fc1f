// Reading a source tree's quoted includes, for the tests that hold its
// folders to a stated order of layers (each folder includes only itself and
// the folders below it).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::testing {

struct QuotedInclude {
  std::string file;    // relative to the source root
  std::string target;  // as written between the quotes
};

// Every quoted include of the .cpp and .hpp files below `root`.
std::vector<QuotedInclude> quoted_includes(const std::filesystem::path& root);

// "serve" for "serve/worker.hpp"; the whole path when it has no folder.
std::string first_segment(std::string_view path);

// Where `folder` stands in `layers` (lowest first), or -1 when in none.
int layer_of(std::span<const std::string_view> layers, std::string_view folder);

}  // namespace ardvex::testing
