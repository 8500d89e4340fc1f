// Whether a file found by a search may be handed to its default
// application. Documents open; anything that would run instead of being
// shown (programs, scripts, desktop launchers, installers) is only shown in
// the file manager. The extension list covers the Windows and macOS kinds
// too, since a knowledge base can index a folder copied from either.
#pragma once

#include <filesystem>
#include <string_view>

namespace ardvex::desktop {

// By name alone: the extension (case-insensitive) is a program's, a
// script's or a launcher's.
bool has_program_extension(std::string_view file_name);

// By name and by the file itself: a program extension, or any execute bit
// on the file (links followed), or a file that is not a regular one.
bool opens_as_document(const std::filesystem::path& path);

}  // namespace ardvex::desktop
