// The command line's folders form layers: each includes only itself and the
// folders below it, so a folder can be read, built and tested without the
// ones above. The order here is the one the README states; only main.cpp
// stands outside them, above all.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "ardvex/testing/source_layers.hpp"

namespace {

namespace fs = std::filesystem;
using ardvex::testing::first_segment;

// Lowest first.
constexpr std::array<std::string_view, 5> kLayers = {"common", "engine", "serve", "commands", "front"};

int layer_of(std::string_view folder) {
  return ardvex::testing::layer_of(kLayers, folder);
}

}  // namespace

TEST(CliLayout, EveryFolderIsALayer) {
  for (const auto& entry : fs::directory_iterator(ARDVEX_CLI_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      EXPECT_GE(layer_of(name), 0) << name << " is in no layer";
    } else {
      EXPECT_EQ(name, "main.cpp") << name << " lies loose at the top, outside every layer";
    }
  }
}

TEST(CliLayout, FoldersIncludeOnlyThemselvesAndFoldersBelow) {
  const fs::path root = ARDVEX_CLI_SOURCE_DIR;
  const auto includes = ardvex::testing::quoted_includes(root);
  ASSERT_FALSE(includes.empty());
  for (const auto& include : includes) {
    const std::string target_folder = first_segment(include.target);
    // Quoted includes of other areas ("ardvex/…", "nlohmann/…") and of a
    // file's own neighbours have no folder of the command line as their
    // first segment.
    if (!fs::is_directory(root / target_folder)) continue;
    const std::string from_folder = first_segment(include.file);
    if (from_folder == "main.cpp") continue;
    EXPECT_LE(layer_of(target_folder), layer_of(from_folder))
        << include.file << " includes " << include.target << " from a folder above it";
  }
}
