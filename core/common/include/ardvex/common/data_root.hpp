// Where every process finds its files: the home folder and the data root
// `.ardvex` in it. Resolved afresh on each call; nothing is cached.
// Invariant: a data root created by ardvex is private to its user (0700).
#pragma once

#include <filesystem>
#include <system_error>

namespace ardvex {

// USERPROFILE, then HOMEDRIVE+HOMEPATH, then HOME (each counting only when
// set and not empty), else ".".
std::filesystem::path resolve_home_dir();

// resolve_home_dir() / ".ardvex". Never fails, never creates anything.
std::filesystem::path resolve_data_root();

// Creates the data root (mode 0700) and its missing parents; an existing
// folder is left as it is.
std::error_code ensure_data_root(const std::filesystem::path& root);

}  // namespace ardvex
