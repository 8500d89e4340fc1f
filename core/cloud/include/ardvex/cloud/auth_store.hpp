// The stored sign-in, `auth.json` in a profile's folder: the account's
// e-mail, this device's API key and the key's id. Reading is strict (a
// damaged file counts as signed out, silently); writing replaces the file
// whole through the atomic writer, private to the user (0600), so a reader
// sees the old or the new sign-in and never a part of one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ardvex/cloud/cloud_error.hpp"
#include "ardvex/records/cloud_records.hpp"

namespace ardvex::cloud {

inline constexpr std::string_view kAuthFileName = "auth.json";
inline constexpr std::string_view kWriteTokenFailed = "写 token 失败: ";

std::filesystem::path auth_file_in(const std::filesystem::path& profile_dir);
// Nothing when the file is missing, unreadable, not UTF-8 or not an `Auth`.
std::optional<records::Auth> read_auth_in(const std::filesystem::path& profile_dir);
CloudResult<void> write_auth_in(const std::filesystem::path& profile_dir, const records::Auth& auth);

// The active profile's sign-in; nothing when signed out or the profile
// folder is unavailable. Prints nothing.
std::optional<records::Auth> load_auth();
// The stored API key when it is not empty.
std::optional<std::string> load_stored_api_key();

}  // namespace ardvex::cloud
