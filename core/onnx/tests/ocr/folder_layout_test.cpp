// The OCR back end's folders form floors, one per stage: each includes only
// itself and the floors below it, so a stage can be read and tested without
// the ones that use it. The files directly in ocr/ (the pipeline and the
// back end) stand on top. The order here is the one ocr/README.md states.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ardvex/testing/source_layers.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// Lowest first; the files directly in ocr/ are above them all.
constexpr std::array<std::string_view, 6> kFloors = {"base",    "page",  "lines",
                                                     "reading", "words", "recognition"};
constexpr int kTop = static_cast<int>(kFloors.size());

// The floor of a path relative to ocr/: its folder's, or the top for a
// file directly in ocr/; -1 for a folder that is no floor.
int floor_of(const std::string& path) {
  if (path.find('/') == std::string::npos) return kTop;
  return ardvex::testing::layer_of(kFloors, ardvex::testing::first_segment(path));
}

// "file includes target" for every include in the tree at `root` (an ocr/
// folder) that runs up a floor or into a folder that is no floor. The
// back end's own headers are included as "ocr/…"; any other quoted include
// names another area's public header ("ardvex/…").
std::vector<std::string> includes_running_up(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& include : ardvex::testing::quoted_includes(root)) {
    if (!include.target.starts_with("ocr/")) continue;
    const int from = floor_of(include.file);
    const int to = floor_of(include.target.substr(4));
    if (from < 0 || to < 0 || to > from) found.push_back(include.file + " includes " + include.target);
  }
  return found;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(OnnxOcrLayout, EveryFolderIsAFloorAndSaysWhatItsStageDoes) {
  size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(ARDVEX_OCR_SOURCE_DIR)) {
    if (!entry.is_directory()) continue;
    ++folders;
    const std::string folder = entry.path().filename().string();
    EXPECT_GE(ardvex::testing::layer_of(kFloors, folder), 0) << folder << " is in no floor";
    EXPECT_TRUE(fs::is_regular_file(entry.path() / "README.md")) << folder << " has no README.md";
  }
  EXPECT_EQ(folders, kFloors.size());
  EXPECT_TRUE(fs::is_regular_file(fs::path(ARDVEX_OCR_SOURCE_DIR) / "README.md"));
}

TEST(OnnxOcrLayout, FoldersIncludeOnlyThemselvesAndFloorsBelow) {
  ASSERT_FALSE(ardvex::testing::quoted_includes(ARDVEX_OCR_SOURCE_DIR).empty());
  for (const auto& wrong : includes_running_up(ARDVEX_OCR_SOURCE_DIR)) ADD_FAILURE() << wrong;
}

// The check itself, on a small tree: what it must find and what it must let be.
TEST(OnnxOcrLayout, TheCheckFindsIncludesRunningUp) {
  struct Case {
    std::string file;
    std::string include;
    bool runs_up;
  };
  const std::vector<Case> cases = {
      {"words/a.cpp", "ocr/words/b.hpp", false},          // its own folder
      {"words/a.cpp", "ocr/base/b.hpp", false},           // a floor below
      {"pipeline.cpp", "ocr/recognition/b.hpp", false},   // the top includes any floor
      {"words/a.cpp", "ardvex/onnx/session.hpp", false},  // another area
      {"lines/a.cpp", "ocr/reading/b.hpp", true},         // a floor above
      {"base/a.hpp", "ocr/pipeline.hpp", true},           // the top
      {"words/a.cpp", "ocr/elsewhere/b.hpp", true},       // no floor
      {"elsewhere/a.cpp", "ocr/base/b.hpp", true},
  };
  for (const auto& c : cases) {
    ardvex::testing::TempDir dir;
    write(dir.path() / c.file, "#include \"" + c.include + "\"\n");
    const auto found = includes_running_up(dir.path());
    EXPECT_EQ(found.size(), c.runs_up ? 1u : 0u) << c.file << " includes " << c.include;
  }
}

}  // namespace
