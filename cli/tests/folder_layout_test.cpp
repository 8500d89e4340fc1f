// The command line's folders form layers: each includes only itself and the
// folders below it, so a folder can be read, built and tested without the
// ones above. The order here is the one the README states. Below `commands/`
// each command has a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first.
constexpr std::array<std::string_view, 5> kLayers = {"common", "engine", "serve", "commands", "front"};

int layer_of(std::string_view folder) {
  const auto found = std::find(kLayers.begin(), kLayers.end(), folder);
  return found == kLayers.end() ? -1 : static_cast<int>(found - kLayers.begin());
}

struct Include {
  std::string file;    // relative to the source root
  std::string target;  // as written between the quotes
};

std::vector<Include> quoted_includes(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_search(line, match, kInclude))
        found.push_back({fs::relative(entry.path(), root).generic_string(), match[1].str()});
  }
  return found;
}

std::string first_segment(const std::string& path) {
  return path.substr(0, path.find('/'));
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
  const auto includes = quoted_includes(root);
  ASSERT_FALSE(includes.empty());
  for (const Include& include : includes) {
    const std::string target_folder = first_segment(include.target);
    // Quoted includes of other areas ("ardvex/…", "nlohmann/…") and of a
    // file's own neighbours have no folder of the command line as their
    // first segment.
    if (!fs::is_directory(root / target_folder)) continue;
    const std::string from_folder = first_segment(include.file);
    // main.cpp stands above every layer.
    if (from_folder == "main.cpp") continue;
    const int from = layer_of(from_folder);
    const int to = layer_of(target_folder);
    EXPECT_LE(to, from) << include.file << " includes " << include.target << " from a folder above it";
  }
}
