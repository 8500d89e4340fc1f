// Profiles under the data root: `active_profile` names the active one and
// `profiles/<name>` holds its files. Names are 1-64 bytes of ASCII letters,
// digits, '_' and '-', so a name is always one plain path component; profile
// folders that are symbolic links are refused so nothing is written outside
// the data root. `active_profile` is replaced whole, under its lock file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex {

enum class ProfileErrc {
  InvalidName,   // the two name messages
  SymlinkedDir,  // a profile folder or `profiles` is a symbolic link
  BadMarker,     // `active_profile` unreadable or holding an invalid name
  AlreadyExists,
  NotFound,
  Io,
};

template <class T>
using ProfileResult = Result<T, ProfileErrc>;

inline constexpr std::string_view kDefaultProfileName = "default";

ProfileResult<void> validate_profile_name(std::string_view name);
ProfileResult<void> refuse_symlinked_dir(const std::filesystem::path& path);
ProfileResult<std::string> read_active_profile_name(const std::filesystem::path& data_root);
ProfileResult<std::string> current_profile_name();
// The active profile's folder, created when missing; moves a config.toml of
// the older single-profile layout into profiles/default once.
ProfileResult<std::filesystem::path> resolve_active_profile_dir();
// Real folders under `profiles`, in ascending byte order; empty on any error.
std::vector<std::string> list_profiles();
ProfileResult<void> create_profile(std::string_view name);
ProfileResult<void> switch_active_profile(std::string_view name);

}  // namespace ardvex
