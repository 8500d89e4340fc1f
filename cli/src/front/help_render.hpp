// Help and usage texts rendered from the command tree. `-h` shows the short
// form (about texts and short argument help), `--help` and the `help`
// subcommand the long form. Hidden commands never appear in a listing.
#pragma once

#include <span>
#include <string>

namespace ardvex::cli {

enum class HelpMode { Short, Long };

inline constexpr std::string_view kHelpSubcommandName = "help";
inline constexpr std::string_view kHelpSubcommandAbout =
    "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view kHelpFlagText = "Print help";
inline constexpr std::string_view kHelpFlagSeeMoreText = "Print help (see more with '--help')";
inline constexpr std::string_view kHelpFlagSeeSummaryText = "Print help (see a summary with '-h')";
inline constexpr std::string_view kVersionFlagText = "Print version";

// Help of the command at `path` (empty: the top level, which has its own template).
std::string render_help(std::span<const std::string> path, HelpMode mode);

// Help of the `help` subcommand that sits below the command at `parent_path`.
std::string render_help_subcommand_help(std::span<const std::string> parent_path);

// "Usage: ardvex serve [OPTIONS] [COMMAND]" (two lines for a command whose
// arguments and subcommands exclude each other).
std::string render_usage(std::span<const std::string> path);

}  // namespace ardvex::cli
