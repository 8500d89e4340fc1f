// The models root: the folder of the built-in model store. Taken from
// ARDVEX_MODELS_DIR, else the profile's `models_dir`, else ~/.ardvex/models;
// a source counts only when it is an absolute path, so the store never
// drifts with the working directory. A rejected source is logged as a
// warning and the next one decides. Nothing is cached or created.
#pragma once

#include <filesystem>
#include <string_view>

namespace ardvex::models {

inline constexpr const char* kModelsDirEnv = "ARDVEX_MODELS_DIR";

std::filesystem::path resolve_models_root();
// <home>/.ardvex/models, whatever the variable and the configuration say.
std::filesystem::path default_models_root();

enum class PathFlavor { Posix, Windows };
// Windows: a drive letter, ':' and a separator, or "\\server\share";
// POSIX: a leading '/'.
bool is_absolute_path_text(std::string_view text, PathFlavor flavor);

}  // namespace ardvex::models
