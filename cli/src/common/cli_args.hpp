// The parsed command line: which command was chosen, the values of its own
// arguments and the two global switches. Only the chosen (innermost) command's
// arguments are kept: options of a parent group (`serve --port` before `serve
// stop`) are ignored by design. A value is present exactly when the argument
// was given or has a default.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ardvex::cli {

using ArgValue = std::variant<bool, std::string, std::int64_t, std::uint64_t, std::vector<std::string>>;

struct CliCommand {
  std::vector<std::string> path;  // {"serve", "status"}
  std::map<std::string, ArgValue, std::less<>> values;

  bool flag(std::string_view id) const;
  std::optional<std::string> text(std::string_view id) const;
  std::optional<std::int64_t> signed_int(std::string_view id) const;
  std::optional<std::uint64_t> unsigned_int(std::string_view id) const;
  std::vector<std::string> texts(std::string_view id) const;
};

struct Cli {
  CliCommand command;
  bool json = false;  // global `--json`
  bool yes = false;   // global `-y`/`--yes`
};

// "serve status" for {"serve", "status"}.
std::string join_path(std::span<const std::string> path);

}  // namespace ardvex::cli
