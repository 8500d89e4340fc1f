// Starting the local engine so that a start that fails can say why: `serve
// --port` is started as an orphan (the engine outlives the desktop) with
// its standard error on a private log, which is read only when the engine
// never answered and removed either way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ardvex::desktop {

// The log the starting engine writes its errors to.
std::expected<std::filesystem::path, std::error_code> start_serve_logged(std::uint16_t port);

// Whether the starting `serve` has already failed: the program's entry
// writes "Error: " and its message last, just before it exits with 1.
bool serve_start_failed(const std::filesystem::path& log_path);

// Ends the start: the last meaningful line of the log when the engine never
// answered (nothing when it answered or said nothing); the log is removed.
std::optional<std::string> finish_serve_start(const std::filesystem::path& log_path, bool answered);

}  // namespace ardvex::desktop
