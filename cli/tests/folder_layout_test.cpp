// The command line's folders form layers: each includes only itself and the
// folders below it, so a folder can be read, built and tested without the
// ones above. The order here is the one the README states; only main.cpp
// stands outside them, above all.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

// "run" for "commands/run/oneshot.hpp"; empty outside `commands/`.
std::string command_folder(std::string_view path) {
  constexpr std::string_view kCommands = "commands/";
  if (!path.starts_with(kCommands)) return {};
  path.remove_prefix(kCommands.size());
  return std::string(path.substr(0, path.find('/')));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

TEST(CliLayout, CommandFoldersIncludeNoSiblingCommand) {
  const auto includes = ardvex::testing::quoted_includes(ARDVEX_CLI_SOURCE_DIR);
  for (const auto& include : includes) {
    const std::string from = command_folder(include.file);
    const std::string to = command_folder(include.target);
    if (from.empty() || to.empty()) continue;
    // What two commands share belongs to a layer below both.
    EXPECT_EQ(from, to) << include.file << " reaches into the folder of `" << to << "`";
  }
}

// A route is a function that takes the parsed command line; only the
// dispatcher, which hands it on, may take one outside `commands/`.
TEST(CliLayout, EveryCommandsRouteLivesInItsCommandsFolder) {
  const fs::path root = ARDVEX_CLI_SOURCE_DIR;
  const std::regex route(R"(CommandResult<>\s+(\w+)\s*\(\s*const\s+Cli\s*&)");
  std::size_t routes_in_commands = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    const std::string file = entry.path().lexically_relative(root).generic_string();
    const std::string text = read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), route), end; it != end; ++it) {
      if (!command_folder(file).empty()) {
        ++routes_in_commands;
        continue;
      }
      EXPECT_TRUE(file == "front/dispatch.cpp" && (*it)[1] == "dispatch")
          << file << " defines the route " << (*it)[1] << " outside commands/";
    }
  }
  EXPECT_GT(routes_in_commands, 0u) << "the route pattern no longer matches how routes are written";
}
