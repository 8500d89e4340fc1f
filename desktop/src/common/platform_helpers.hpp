// Small ties between the desktop and the machine: opening a folder in the
// file manager, the user's Downloads folder and a one-line description of
// the machine. None reports an error; callers choose what to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::desktop {

// Opens an existing local path in the file manager; does nothing for a web
// address, a text with a control character or a path that does not exist.
// A leading "~/" stands for the home folder.
void open_in_file_manager(std::string_view path_text);

// The user's Downloads folder: the XDG user folder when one is configured,
// else "Downloads" in the home folder; nothing unless it is a folder.
std::optional<std::filesystem::path> downloads_dir();
// The same from the text of a user-dirs.dirs file and the home folder.
std::optional<std::filesystem::path> parse_xdg_download_dir(std::string_view user_dirs_text,
                                                            const std::filesystem::path& home);

struct MachineDescription {
  std::string host_name;
  std::string hardware;  // "<processor> · 32G · 954G"
};

// Host name and hardware label; nothing without a host name or memory size.
std::optional<MachineDescription> describe_machine();
// The label from its figures; processor and disk may be missing.
std::string hardware_label(std::string_view processor, std::uint64_t memory_bytes,
                           std::optional<std::uint64_t> disk_bytes);
// "16G" below 1000 GiB, "2.0T" from there on.
std::string machine_size_text(std::uint64_t bytes);

}  // namespace ardvex::desktop
