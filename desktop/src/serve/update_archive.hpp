// Unpacks a desktop update: a zip archive whose entries are the program
// folder's contents, paths relative to the folder's root ("lumeri_desktop",
// "ardvex", "lib/…"), Unix permissions in the entries' external attributes.
// Zip was chosen because its central directory lists every entry before
// any is read, so the whole archive is judged before a byte is written,
// and libzip (already used for the log export) reads it without a shell.
//
// Invariant: nothing lands outside the target folder. An entry whose name
// is absolute, holds "." or ".." or an empty part, lies below a link, or is
// a link pointing out (absolute, or climbing above the root), or that is no
// file, folder or link, refuses the whole archive before anything is
// written; a failed unpack removes the target folder again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/result.hpp"

namespace ardvex::desktop {

enum class UpdateArchiveErrc {
  Unreadable,  // not a zip archive, or an entry that fails its CRC
  Refused,     // an entry that would escape the target folder
  Write,       // the target folder cannot be written
};

// Why an entry named `name` may not be unpacked; nothing when it may.
std::optional<std::string> archive_entry_name_problem(std::string_view name);

// Whether a link named `link_name` holding `target` points inside the
// folder it is unpacked into: a relative target whose ".." parts all come
// first and climb no higher than the link's own folder depth.
bool archive_link_stays_inside(std::string_view link_name, std::string_view target);

// Unpacks `archive` into `target`, which must not exist yet.
Result<void, UpdateArchiveErrc> unpack_update_archive(const std::filesystem::path& archive,
                                                      const std::filesystem::path& target);

}  // namespace ardvex::desktop
