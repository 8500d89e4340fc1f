// The desktop's folders form layers: each includes only itself and the
// folders below it, so a folder can be read, built and tested without the
// ones above. The order here is the one the README states.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "ardvex/testing/source_layers.hpp"

namespace {

namespace fs = std::filesystem;
using ardvex::testing::first_segment;

// Lowest first.
constexpr std::array<std::string_view, 7> kLayers = {"ui",      "common", "serve", "app",
                                                     "sidebar", "views",  "main"};

int layer_of(std::string_view folder) {
  return ardvex::testing::layer_of(kLayers, folder);
}

}  // namespace

TEST(DesktopLayout, EveryFolderIsALayer) {
  for (const auto& entry : fs::directory_iterator(LUMERI_DESKTOP_SOURCE_DIR)) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string();
    EXPECT_GE(layer_of(folder), 0) << folder << " is in no layer";
  }
}

TEST(DesktopLayout, FoldersIncludeOnlyThemselvesAndFoldersBelow) {
  const fs::path root = LUMERI_DESKTOP_SOURCE_DIR;
  const auto includes = ardvex::testing::quoted_includes(root);
  ASSERT_FALSE(includes.empty());
  for (const auto& include : includes) {
    const std::string target_folder = first_segment(include.target);
    // Quoted includes of other areas ("ardvex/…") and of a file's own
    // neighbours have no desktop folder as their first segment.
    if (!fs::is_directory(root / target_folder)) continue;
    const int from = layer_of(first_segment(include.file));
    const int to = layer_of(target_folder);
    EXPECT_LE(to, from) << include.file << " includes " << include.target << " from a folder above it";
  }
}
