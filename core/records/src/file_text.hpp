// Whole-file reads for the record loaders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ardvex::records {

// The file's bytes; nullopt with `ec` clear when the file does not exist,
// nullopt with `ec` set when it exists but cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::error_code& ec);

}  // namespace ardvex::records
