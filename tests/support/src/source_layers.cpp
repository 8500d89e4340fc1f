#include "ardvex/testing/source_layers.hpp"

#include <algorithm>
#include <fstream>
#include <regex>

namespace ardvex::testing {

std::vector<QuotedInclude> quoted_includes(const std::filesystem::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<QuotedInclude> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
      if (std::regex_search(line, match, kInclude))
        found.push_back({std::filesystem::relative(entry.path(), root).generic_string(), match[1].str()});
  }
  return found;
}

std::string first_segment(std::string_view path) {
  return std::string(path.substr(0, path.find('/')));
}

int layer_of(std::span<const std::string_view> layers, std::string_view folder) {
  const auto found = std::find(layers.begin(), layers.end(), folder);
  return found == layers.end() ? -1 : static_cast<int>(found - layers.begin());
}

}  // namespace ardvex::testing
