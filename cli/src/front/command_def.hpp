// The command tree of `ardvex` as one declarative definition. The parser is
// built from it and the help is rendered from it, so a command, an option or a
// help text exists in exactly one place. Invariants: names of siblings are
// unique; an argument id is unique within its command; only the top level
// carries global switches.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli_args.hpp"
#include "common/program.hpp"

namespace ardvex::cli {

// Host shown in the `auth` help. The cloud service's address is a setting of
// the installation; this is its built-in default.
inline constexpr std::string_view kCloudServiceHost = "cloud.lumeri.example";

enum class ValueType {
  Text,
  Path,         // taken as written; the parser checks no file
  Port,         // integer 0 to 65535
  SignedInt,    // signed 64-bit
  UnsignedInt,  // decimal digits with an optional leading '+'
  Switch,       // present or absent, no value
  Choice,       // one of `possible_values`, matched exactly
};

struct PossibleValue {
  std::string name;
  std::string help;
};

struct ArgDef {
  std::string id;         // what the handler receives, lower snake case
  std::string long_name;  // without the dashes; empty for positionals
  char short_name = 0;
  std::string value_name;  // shown in help; empty for switches
  ValueType type = ValueType::Text;
  bool positional = false;
  bool required = false;
  bool multiple = false;        // one or more values
  bool optional_value = false;  // an option that may stand without its value
  bool global = false;          // carried into every subcommand
  std::optional<std::string> default_value;
  std::string help;
  std::string long_help;  // empty: `help` serves
  std::vector<PossibleValue> possible_values;
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_help;  // empty: `about` serves
  bool hidden = false;
  bool needs_subcommand = false;
  // Once an argument of this command is given, later words are arguments,
  // never subcommands; with a subcommand its required arguments are not required.
  bool args_exclude_subcommands = false;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;
  // A command that has no `--json` document refuses the switch rather than
  // print text to a reader that expects JSON. With `json_only_with` it has
  // one only while all of those switches are given.
  bool no_json_document = false;
  std::vector<std::string> json_only_with;

  const CommandDef* find_subcommand(std::string_view sub) const;
  const ArgDef* find_arg(std::string_view arg_id) const;
};

// The whole tree, built once.
const CommandDef& command_tree();

// The command at `path` below the top level (empty path: the top level).
const CommandDef* find_command(std::span<const std::string> path);

// Every command path below the top level, in declaration order, hidden ones included.
std::vector<std::vector<std::string>> all_command_paths();

}  // namespace ardvex::cli
