// Runs a program as a child process with a chosen environment and collects
// its exit status and both output streams. Standard input is empty unless
// `input` gives its bytes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ardvex::testing {

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// `env` entries replace inherited variables; a value of nullopt removes one.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::optional<std::string>& input = std::nullopt);

}  // namespace ardvex::testing
