// The crash record of a process role: "<role>-panic.log" in the logs folder
// of the data root, appended to and never truncated. Writing it must never
// fail visibly, since it runs while the process is already going down.
#pragma once

#include <filesystem>
#include <string_view>

namespace ardvex::log {

std::filesystem::path crash_record_path(std::string_view role);

// Appends `message` and a line break; every failure is ignored.
void write_crash_record(std::string_view role, std::string_view message) noexcept;

}  // namespace ardvex::log
