// Making `ardvex` (the one beside the desktop program) available to
// terminals: a link "~/.local/bin/ardvex" to it. A file already there that
// is not such a link is someone else's and is never replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardvex::desktop {

class Frame;

// The outcome text of linking `link` to `program` (no program: the packaged
// only text).
std::string install_cli_link(const std::optional<std::filesystem::path>& program, const std::filesystem::path& link);
// "~/.local/bin/ardvex"; nothing without a home folder.
std::optional<std::filesystem::path> cli_link_path();

// Bound to "install-cli": ignored while an attempt runs.
void spawn_install_cli(Frame& frame);
void dismiss_cli_message(Frame& frame);

}  // namespace ardvex::desktop
