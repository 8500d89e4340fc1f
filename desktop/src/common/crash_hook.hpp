// The fatal-error hook: every fatal error on any thread first appends an
// entry to desktop-panic.log and then runs the report that was installed
// before. Fatal errors are Qt's qFatal, std::terminate (an uncaught
// exception) and desktop_panic.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace ardvex::desktop {

inline constexpr std::string_view kCrashRole = "desktop";

// "桌面 panic: panicked at <file>:<line>:<column>", then ":\n<message>"
// when the failure carries a text.
std::string format_crash_entry(std::string_view file, unsigned line, unsigned column,
                               const std::optional<std::string>& message);

void install_fatal_error_hook();

[[noreturn]] void desktop_panic(std::string_view message,
                                std::source_location where = std::source_location::current());

}  // namespace ardvex::desktop
