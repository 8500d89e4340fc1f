// Removing leftovers (logs, prepared uploads) whose absence is all that matters.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace ardvex::desktop {

// A file that cannot be removed now is left for the next clean-up.
inline void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

inline void remove_file_quietly(const std::optional<std::filesystem::path>& path) {
  if (path) remove_file_quietly(*path);
}

}  // namespace ardvex::desktop
